// Definitions of the model-file loader; see model/get_dsp.decl.ipp.
#include "model/json_fields.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace TQ_MODEL_NS
{
namespace
{
using json = nlohmann::json;

// A wrong JSON type is reported as the JSON library's own type error, but with a message that
// names the key; the library's plain text ("type must be string, but is number") does not.
using tq::json_fields::throw_type_error;

// `File` is json or const json: a part of a file the loader owns can be moved out of it.
template <typename File>
File& requireKey(File& file, const char* key)
{
    const auto it = file.find(key);
    if (it == file.end())
        throw std::runtime_error(std::string("Model file is missing \"") + key + "\".");
    return *it;
}

std::string requireString(const json& file, const char* key)
{
    const json& value = requireKey(file, key);
    if (!value.is_string())
        throw_type_error(std::string("Model file: \"") + key + "\" must be a string, not " + value.type_name() + ".");
    return value.get<std::string>();
}

void requireObject(const json& file)
{
    if (!file.is_object())
        throw std::runtime_error(std::string("Model file must be a JSON object, not ") + file.type_name() + ".");
}

// Converting a double beyond the float range to float is undefined; such a value is a broken file.
float toFloat(double value, const std::string& what)
{
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        throw std::runtime_error("Model file: " + what + " is beyond the range of a 32-bit float.");
    return static_cast<float>(value);
}

// A metadata number: empty when the metadata is no object, lacks the key or holds null there.
std::optional<double> metadataNumber(const json& metadata, const char* key)
{
    if (!metadata.is_object())
        return std::nullopt;
    const auto it = metadata.find(key);
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw_type_error(std::string("Model file: metadata \"") + key + "\" must be a number or null, not "
                         + it->type_name() + ".");
    const double value = it->get<double>();
    if (std::string(key) != "loudness") // levels are kept as float
        toFloat(value, std::string("metadata \"") + key + "\"");
    return value;
}

// One part of a version, converted as std::stoi would.
int versionPart(const std::string& part, const std::string& version)
{
    const char* begin = part.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin)
        throw std::invalid_argument("Invalid version string: " + version);
    if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::out_of_range("Version string out of range: " + version);
    if (value < 0)
        throw std::invalid_argument("Negative version component: " + version);
    return static_cast<int>(value);
}

bool isBelow(const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

// Three runs of decimal digits separated by two dots. Checked by a plain scan: a recursive
// pattern matcher uses stack per character, and the text comes from outside.
bool hasVersionForm(const std::string& version)
{
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : version)
    {
        if (c >= '0' && c <= '9')
        {
            ++digits;
            continue;
        }
        if (c != '.' || digits == 0 || parts == 2)
            return false;
        ++parts;
        digits = 0;
    }
    return parts == 2 && digits > 0;
}

// 0 below `earliest` or past the minor version of `latest`, 1 for a later patch of `latest`,
// else 2.
int supportBetween(const Version& v, const char* earliest, const char* latest)
{
    const Version first = ParseVersion(earliest);
    const Version last = ParseVersion(latest);
    if (isBelow(v, first))
        return 0;
    if (v.major > last.major || (v.major == last.major && v.minor > last.minor))
        return 0;
    if (v.major == last.major && v.minor == last.minor && v.patch > last.patch)
        return 1;
    return 2;
}

struct VersionSupportRegistry
{
    std::mutex mutex;
    std::vector<std::shared_ptr<const IVersionSupportChecker>> checkers {
        std::make_shared<const CoreVersionSupportChecker>()
    };
};

// The registries are never destroyed: a model build that outlasts the program's wait at quit
// still reads them while static objects end.
VersionSupportRegistry& versionSupportRegistry()
{
    static auto& registry = *new VersionSupportRegistry;
    return registry;
}

void warnPartialSupport(const std::string& version)
{
    std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
              << std::endl;
}

#if TQ_MODEL_PARAMETRIC
std::unordered_set<std::string>& parametric_architecture_registry()
{
    static auto& names = *[] {
        auto* set = new std::unordered_set<std::string>;
        set->max_load_factor(1.0f);
        return set;
    }();
    return names;
}
#endif

void checkVersionOf(const dspData& data)
{
#if TQ_MODEL_PARAMETRIC
    verify_config_version(data.version, data.architecture);
#else
    verify_config_version(data.version);
#endif
}

std::unique_ptr<DSP> get_dsp_with_current_prewarm_default(dspData& conf)
{
    checkVersionOf(conf);

    ModelMetadata metadata;
    metadata.version = conf.version;
    metadata.sample_rate = conf.expected_sample_rate;
    if (!conf.metadata.is_null())
    {
        metadata.loudness = metadataNumber(conf.metadata, "loudness");
        metadata.input_level = metadataNumber(conf.metadata, "input_level_dbu");
        metadata.output_level = metadataNumber(conf.metadata, "output_level_dbu");
    }

    auto config = ConfigParserRegistry::instance().parse(conf.architecture, conf.config, conf.expected_sample_rate);
    return create_dsp(std::move(config), std::move(conf.weights), metadata);
}
} // namespace

// --- Architecture registry ----------------------------------------------------------------

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    // Never destroyed, as the version registry above.
    static auto& registry = *new ConfigParserRegistry;
    detail::keep_architectures_linked();
    return registry;
}

void ConfigParserRegistry::registerParser(const std::string& name, ConfigParser parser)
{
    if (parsers.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const nlohmann::json& config,
                                                         double sampleRate) const
{
    const auto it = parsers.find(name);
    if (it == parsers.end())
        throw std::runtime_error("No config parser registered for architecture: " + name);
    auto parsed = it->second(config, sampleRate);
    if (!parsed)
        throw std::runtime_error(name + ": the configuration parser returned nothing");
    return parsed;
}

bool ConfigParserRegistry::has(const std::string& name) const
{
    return parsers.count(name) != 0;
}

std::vector<std::string> ConfigParserRegistry::registeredNames() const
{
    std::vector<std::string> names;
    names.reserve(parsers.size());
    for (const auto& entry : parsers)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParser parser)
{
    ConfigParserRegistry::instance().registerParser(name, std::move(parser));
}

// --- Versions ------------------------------------------------------------------------------

Version ParseVersion(const std::string& version)
{
    // Parts end at the first '.', the next '.' and the end of the line; a missing part is empty
    // and so holds no number.
    const std::size_t firstDot = version.find('.');
    const std::string first = version.substr(0, firstDot);
    std::string second, third;
    if (firstDot != std::string::npos)
    {
        const std::size_t secondDot = version.find('.', firstDot + 1);
        second =
            version.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
        if (secondDot != std::string::npos)
        {
            const std::size_t lineEnd = version.find('\n', secondDot + 1);
            third = version.substr(secondDot + 1,
                                   lineEnd == std::string::npos ? std::string::npos : lineEnd - secondDot - 1);
        }
    }
    Version v;
    v.major = versionPart(first, version);
    v.minor = versionPart(second, version);
    v.patch = versionPart(third, version);
    return v;
}

int CoreVersionSupportChecker::support(const std::string& version) const
{
    if (!hasVersionForm(version))
        return 0;
    return supportBetween(ParseVersion(version), EARLIEST_SUPPORTED_NAM_FILE_VERSION,
                          LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);
}

int is_version_supported(const std::string& version)
{
    auto& registry = versionSupportRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    int level = 0;
    for (const auto& checker : registry.checkers)
        level = std::max(level, checker->support(version));
    return level;
}

#if TQ_MODEL_PARAMETRIC
int is_parametric_version_supported(const std::string& version)
{
    if (!hasVersionForm(version))
        return 0;
    const Version v = ParseVersion(version);
    if (v.major <= 0)
        return 0;
    return supportBetween(v, EARLIEST_SUPPORTED_PARAMETRIC_NAM_FILE_VERSION,
                          LATEST_FULLY_SUPPORTED_PARAMETRIC_NAM_FILE_VERSION);
}

bool is_parametric_architecture(const std::string& name)
{
    return parametric_architecture_registry().count(name) != 0;
}

ParametricArchitectureHelper::ParametricArchitectureHelper(const std::string& name)
{
    parametric_architecture_registry().insert(name);
}

void verify_config_version(const std::string& version, const std::string& architecture)
{
    const bool parametric = is_parametric_architecture(architecture);
    const int level = parametric ? is_parametric_version_supported(version) : is_version_supported(version);
    if (level == 2)
        return;
    if (level == 1)
    {
        warnPartialSupport(version);
        return;
    }
    if (parametric)
        throw std::runtime_error("Parametric model config for architecture '" + architecture
                                 + "' is an unsupported version " + version + ".");
    throw std::runtime_error("Model config is an unsupported version " + version + ".");
}
#else
void verify_config_version(const std::string& version)
{
    const int level = is_version_supported(version);
    if (level == 2)
        return;
    if (level == 1)
    {
        warnPartialSupport(version);
        return;
    }
    throw std::runtime_error("Model config is an unsupported version " + version + ".");
}
#endif

// --- Reading a file ------------------------------------------------------------------------

std::vector<float> GetWeights(const nlohmann::json& config)
{
    const auto it = config.is_object() ? config.find("weights") : config.end();
    if (!config.is_object() || it == config.end())
        throw std::runtime_error("Corrupted model file is missing weights.");
    if (!it->is_array())
        throw_type_error(std::string("Model file: \"weights\" must be an array of numbers, not ") + it->type_name()
                         + ".");
    std::vector<float> weights;
    weights.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i)
    {
        const json& w = (*it)[i];
        if (!w.is_number())
            throw_type_error("Model file: weight " + std::to_string(i) + " must be a number, not " + w.type_name()
                             + ".");
        weights.push_back(toFloat(w.get<double>(), "weight " + std::to_string(i)));
    }
    return weights;
}

double get_sample_rate_from_nam_file(const nlohmann::json& config)
{
    if (!config.is_object())
        return -1.0;
    const auto it = config.find("sample_rate");
    if (it == config.end())
        return -1.0;
    if (!it->is_number())
        throw_type_error(std::string("Model file: \"sample_rate\" must be a number, not ") + it->type_name() + ".");
    const double rate = it->get<double>();
    if (!(rate <= 0.0) && !(rate >= MIN_MODEL_SAMPLE_RATE && rate <= MAX_MODEL_SAMPLE_RATE))
    {
        std::ostringstream message;
        message.precision(15);
        message << "Model file: \"sample_rate\" " << rate << " Hz lies outside " << MIN_MODEL_SAMPLE_RATE << " to "
                << MAX_MODEL_SAMPLE_RATE << " Hz.";
        throw std::runtime_error(message.str());
    }
    return rate;
}

namespace
{
// The parts of a file; `weightsReadApart`, when given, holds its weights read with its text.
// A file the loader owns (`File` is json) gives up its configuration and metadata instead of
// copying them: for a large file they are most of what the load holds in memory.
template <typename File>
void populateParts(File& config, std::vector<float>* weightsReadApart, dspData& returnedConfig)
{
    requireObject(config);
    const std::string version = requireString(config, "version");
#if TQ_MODEL_PARAMETRIC
    const std::string architectureForCheck =
        config.contains("architecture") ? requireString(config, "architecture") : "";
    verify_config_version(version, architectureForCheck);
#else
    verify_config_version(version);
#endif
    json configCopy = std::move(requireKey(config, "config"));
    std::vector<float> weights = weightsReadApart != nullptr ? std::move(*weightsReadApart) : GetWeights(config);
    std::string architecture = requireString(config, "architecture");
    const auto metadata = config.find("metadata");

    returnedConfig.version = version;
    returnedConfig.architecture = std::move(architecture);
    returnedConfig.config = std::move(configCopy);
    returnedConfig.metadata = metadata != config.end() ? std::move(*metadata) : json(nullptr);
    returnedConfig.weights = std::move(weights);
    returnedConfig.expected_sample_rate = get_sample_rate_from_nam_file(config);
}
} // namespace

void populate_dsp_data(const nlohmann::json& config, dspData& returnedConfig)
{
    populateParts(config, nullptr, returnedConfig);
}

// --- Building ------------------------------------------------------------------------------

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
    auto model = config->create(std::move(weights), metadata.sample_rate);
    if (!model)
        throw std::runtime_error("Model configuration built no model");
    if (metadata.loudness)
        model->SetLoudness(*metadata.loudness);
    if (metadata.input_level)
        model->SetInputLevel(*metadata.input_level);
    if (metadata.output_level)
        model->SetOutputLevel(*metadata.output_level);
    return model;
}

std::unique_ptr<DSP> get_dsp(dspData& conf, DspLoadOptions options)
{
    if (!options.prewarm_on_reset)
        return get_dsp_with_current_prewarm_default(conf);

    const bool previousDefault = GetPrewarmOnResetDefault();
    std::unique_ptr<DSP> model;
    {
        ScopedPrewarmOnResetDefault scope(*options.prewarm_on_reset);
        model = get_dsp_with_current_prewarm_default(conf);
    }
    // The top-level model (and, through containers, their submodels) ends up with the
    // default that was in force before the load; the build itself ran under the option.
    model->SetPrewarmOnReset(previousDefault);
    return model;
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, dspData& returnedConfig, DspLoadOptions options)
{
    populate_dsp_data(config, returnedConfig);
    dspData copy = returnedConfig;
    return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(nam::ModelText text, DspLoadOptions options)
{
    dspData data;
    populateParts(text.document, text.weights ? &*text.weights : nullptr, data);
    return get_dsp(data, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, DspLoadOptions options)
{
    // Nothing to leave to a caller: no copy of the parts to build from.
    dspData data;
    populate_dsp_data(config, data);
    return get_dsp(data, options);
}
} // namespace TQ_MODEL_NS
