// Definitions of the activations; see model/dsp.decl.ipp for how the two namespaces are made.
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace TQ_MODEL_NS
{
namespace activations
{
namespace
{
// Shared instances, the table of names and the table of shared instances live for the whole
// program and are never destroyed: a model build that outlasts the program's wait at quit still
// reads them while static objects end. The pointers handed out never delete an instance.
template <typename T, typename... Args>
std::shared_ptr<Activation> make_singleton_ptr(Args... args)
{
    return std::shared_ptr<Activation>(new T(args...), [](Activation*) {});
}

const std::unordered_map<std::string, ActivationType>& name_table()
{
    static const auto& table = *new std::unordered_map<std::string, ActivationType> {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    return table;
}

ActivationType type_from_name(const std::string& name)
{
    const auto& table = name_table();
    const auto found = table.find(name);
    if (found == table.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return found->second;
}

// The key under which a parameterless kind's shared instance sits in _activations.
const char* shared_name(ActivationType type)
{
    switch (type)
    {
        case ActivationType::Tanh: return "Tanh";
        case ActivationType::Hardtanh: return "Hardtanh";
        case ActivationType::Fasttanh: return "Fasttanh";
        case ActivationType::ReLU: return "ReLU";
        case ActivationType::Sigmoid: return "Sigmoid";
        case ActivationType::SiLU: return "SiLU";
        case ActivationType::Hardswish: return "Hardswish";
        case ActivationType::Softsign: return "Softsign";
        default: return nullptr;
    }
}
} // namespace

std::unordered_map<std::string, std::shared_ptr<Activation>>& Activation::_activations =
    *new std::unordered_map<std::string, std::shared_ptr<Activation>> {
        { "Tanh", make_singleton_ptr<ActivationTanh>() },
        { "Hardtanh", make_singleton_ptr<ActivationHardTanh>() },
        { "Fasttanh", make_singleton_ptr<ActivationFastTanh>() },
        { "ReLU", make_singleton_ptr<ActivationReLU>() },
        { "LeakyReLU", make_singleton_ptr<ActivationLeakyReLU>(0.01f) },
        { "Sigmoid", make_singleton_ptr<ActivationSigmoid>() },
        { "SiLU", make_singleton_ptr<ActivationSwish>() },
        { "Hardswish", make_singleton_ptr<ActivationHardSwish>() },
        { "LeakyHardtanh", make_singleton_ptr<ActivationLeakyHardTanh>(-1.0f, 1.0f, 0.01f, 0.01f) },
        { "PReLU", make_singleton_ptr<ActivationPReLU>(std::vector<float> { 0.01f }) },
        { "Softsign", make_singleton_ptr<ActivationSoftsign>() },
    };

ActivationConfig ActivationConfig::simple(ActivationType type)
{
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
    ActivationConfig config;
    if (j.is_string())
    {
        config.type = type_from_name(j.get<std::string>());
        return config;
    }
    if (!j.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");
    if (!j.contains("type"))
        throw std::runtime_error("Invalid activation config: object has no \"type\"");

    config.type = type_from_name(j.at("type").get<std::string>());
    switch (config.type)
    {
        case ActivationType::LeakyReLU:
            config.negative_slope = j.contains("negative_slope") ? j.at("negative_slope").get<float>() : 0.01f;
            break;
        case ActivationType::LeakyHardtanh:
            config.min_val = j.contains("min_val") ? j.at("min_val").get<float>() : -1.0f;
            config.max_val = j.contains("max_val") ? j.at("max_val").get<float>() : 1.0f;
            config.min_slope = j.contains("min_slope") ? j.at("min_slope").get<float>() : 0.01f;
            config.max_slope = j.contains("max_slope") ? j.at("max_slope").get<float>() : 0.01f;
            break;
        case ActivationType::PReLU:
            if (j.contains("negative_slope"))
            {
                config.negative_slope = j.at("negative_slope").get<float>();
            }
            else if (j.contains("negative_slopes"))
            {
                auto slopes = j.at("negative_slopes").get<std::vector<float>>();
                // Slopes are picked by channel modulo their count: none at all has no meaning.
                if (slopes.empty())
                    throw std::runtime_error("Invalid activation config: PReLU \"negative_slopes\" is empty");
                config.negative_slopes = std::move(slopes);
            }
            break;
        default: break;
    }
    return config;
}

std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    switch (config.type)
    {
        case ActivationType::LeakyReLU:
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
            return _activations.at("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU>(*config.negative_slopes);
            return std::make_shared<ActivationPReLU>(std::vector<float> { config.negative_slope.value_or(0.01f) });
        case ActivationType::LeakyHardtanh:
            return std::make_shared<ActivationLeakyHardTanh>(
                config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f), config.min_slope.value_or(0.01f),
                config.max_slope.value_or(0.01f));
        default: break;
    }
    const char* name = shared_name(config.type);
    if (name == nullptr)
        return nullptr;
    return _activations.at(name);
}

void ActivationTanh::apply(float* data, long size)
{
    // Eigen's vectorised tanh: within an ulp or two of tanhf, many times faster than calling it
    // per element, and the activation of nearly every layer.
    Eigen::Map<Eigen::ArrayXf> values(data, size);
    values = values.tanh();
}

void ActivationHardTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        data[i] = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    }
}

void ActivationFastTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        const float a = std::fabs(x);
        const float s = x * x;
        data[i] = ((0.821226656f * a + 0.893229842f) * s + (2.45550752f * a + 2.45550752f)) * x
                  / (std::fabs(0.814642727f * x * a + x) * (s + 2.44506645f) + 2.44506645f);
    }
}

void ActivationReLU::apply(float* data, long size)
{
    // Written as a comparison so that a NaN (which compares false) becomes 0.
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationLeakyReLU::apply(float* data, long size)
{
    const float slope = negative_slope;
    for (long i = 0; i < size; ++i)
        data[i] = data[i] > 0.0f ? data[i] : slope * data[i];
}

ActivationPReLU::ActivationPReLU(std::vector<float> slopes) : negative_slopes(std::move(slopes))
{
    if (negative_slopes.empty())
        throw std::invalid_argument("PReLU needs at least one negative slope");
}

void ActivationPReLU::apply(Matrix& matrix)
{
    const auto count = static_cast<Eigen::Index>(negative_slopes.size());
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
    {
        float* column = matrix.col(c).data();
        for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        {
            const float slope = negative_slopes[static_cast<std::size_t>(r % count)];
            column[r] = column[r] > 0.0f ? column[r] : slope * column[r];
        }
    }
}

void ActivationPReLU::apply(float* data, long size)
{
    const auto count = static_cast<long>(negative_slopes.size());
    for (long i = 0; i < size; ++i)
    {
        const float slope = negative_slopes[static_cast<std::size_t>(i % count)];
        data[i] = data[i] > 0.0f ? data[i] : slope * data[i];
    }
}

// Sigmoid and SiLU use Eigen's vectorised exp (within an ulp of expf) for the same reason.
void ActivationSigmoid::apply(float* data, long size)
{
    Eigen::Map<Eigen::ArrayXf> values(data, size);
    values = 1.0f / (1.0f + (-values).exp());
}

void ActivationSwish::apply(float* data, long size)
{
    Eigen::Map<Eigen::ArrayXf> values(data, size);
    values = values * (1.0f / (1.0f + (-values).exp()));
}

void ActivationHardSwish::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        const float t = x + 3.0f;
        const float clipped = t < 0.0f ? 0.0f : std::min(6.0f, t);
        data[i] = clipped * x * 0.16666667f;
    }
}

void ActivationLeakyHardTanh::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
    {
        const float x = data[i];
        if (x < min_val)
            data[i] = (x - min_val) * min_slope + min_val;
        else if (x > max_val)
            data[i] = (x - max_val) * max_slope + max_val;
    }
}

void ActivationSoftsign::apply(float* data, long size)
{
    for (long i = 0; i < size; ++i)
        data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
}
} // namespace activations
} // namespace TQ_MODEL_NS
