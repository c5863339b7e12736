/*
 * Evaluates a WaveNet described by a Net directly from its equations, so that a test can hold
 * another implementation's output against it. config_of turns the Net into JSON, weight_count
 * finds how long its weight list must be, and run_net computes the output from signal, condition
 * and weights. The Reader's position is the state they share: each Conv and FilmBlock takes its
 * weights in its constructor, so the order of construction in run_net is the file's weight order.
 * Moving one construction shifts what all later blocks read.
 */
#pragma once
// A plain double-precision WaveNet for checking the runtime: it reads the flat weight list in
// the file's order and computes the whole signal at once from zero history, with no ring
// buffers, blocks or matrices of the runtime. It also writes the matching "config" object.
#include "tests/support/Random.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::test::wavenet_ref
{
using Signal = std::vector<std::vector<double>>; // [row][time]

// An inactive entry acts like a missing one: it reads no weights and is written to the config as
// false. With shift the block has a scale and an offset for each row, without it only a scale.
struct Film
{
    bool active = false;
    bool shift = true;
};

struct Array
{
    // Must equal the rows that come in: the net's in_channels for the first array, the channels of
    // the array before for later ones.
    int input_size = 1;
    int condition_size = 1;
    int channels = 4;
    int bottleneck = 4;
    std::vector<int> kernels { 3, 3 };
    // Its length sets the number of layers. kernels, and gating when it is not empty, are indexed
    // by the same layer number without a check, so they need at least as many entries.
    std::vector<int> dilations { 1, 2 };
    std::string activation = "Tanh";
    std::vector<std::string> gating; // per layer; empty: all "none"
    std::string secondary = "Sigmoid";
    bool layer1x1 = true;
    bool head1x1 = false;
    int head1x1_out = 0;
    // Rows of the array's head output. When another array follows, they seed its head sum and must
    // equal its head1x1_out, or its bottleneck if it has no head1x1.
    int head_size = 1;
    int head_kernel = 1;
    int head_dilation = 1;
    bool head_bias = true;
    // Writes the head as head_size and head_bias only. That form has no place for head_kernel and
    // head_dilation, which run_net still applies, so both must stay 1 for the config and the
    // reference to describe the same net.
    bool legacy_head = false;
    std::map<std::string, Film> films; // by config key
};

struct PostHead
{
    int channels = 3;
    int out_channels = 1;
    // One entry per stage; the activation runs before each stage.
    std::vector<int> kernels { 2 };
    std::string activation = "ReLU";
};

struct Net
{
    int in_channels = 1;
    std::vector<Array> arrays;
    bool with_post_head = false;
    PostHead post;
};

// The order is that of the blocks in the weight list. run_net also uses the position: it pairs
// each key with filmRows and singles out 6 and 7, so a change here has to be made there as well.
inline const char* const kFilmKeys[] = { "conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                         "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                         "layer1x1_post_film",    "head1x1_post_film" };

inline std::string gating_of(const Array& a, std::size_t layer)
{
    return a.gating.empty() ? "none" : a.gating[layer];
}

inline nlohmann::json config_of(const Net& net)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const Array& a : net.arrays)
    {
        nlohmann::json j;
        j["input_size"] = a.input_size;
        j["condition_size"] = a.condition_size;
        j["channels"] = a.channels;
        j["bottleneck"] = a.bottleneck;
        j["kernel_sizes"] = a.kernels;
        j["dilations"] = a.dilations;
        j["activation"] = a.activation;
        nlohmann::json modes = nlohmann::json::array();
        for (std::size_t l = 0; l < a.dilations.size(); ++l)
            modes.push_back(gating_of(a, l));
        j["gating_mode"] = modes;
        j["secondary_activation"] = a.secondary;
        // Groups is fixed at 1 because Conv connects each output to all inputs.
        j["layer1x1"] = { { "active", a.layer1x1 }, { "groups", 1 } };
        j["head1x1"] = { { "active", a.head1x1 }, { "out_channels", a.head1x1_out }, { "groups", 1 } };
        if (a.legacy_head)
        {
            j["head_size"] = a.head_size;
            j["head_bias"] = a.head_bias;
        }
        else
            j["head"] = { { "out_channels", a.head_size },
                          { "kernel_size", a.head_kernel },
                          { "bias", a.head_bias },
                          { "head_dilation", a.head_dilation } };
        for (const auto& [key, film] : a.films)
            j[key] =
                film.active ? nlohmann::json { { "active", true }, { "shift", film.shift } } : nlohmann::json(false);
        layers.push_back(j);
    }
    nlohmann::json config;
    config["layers"] = layers;
    config["head_scale"] = 123.0; // never used: the last weight is the factor
    config["in_channels"] = net.in_channels;
    if (net.with_post_head)
        config["head"] = { { "channels", net.post.channels },
                           { "out_channels", net.post.out_channels },
                           { "kernel_sizes", net.post.kernels },
                           { "activation", net.post.activation } };
    return config;
}

inline double activate(const std::string& name, double x)
{
    if (name == "Tanh")
        return std::tanh(x);
    if (name == "Sigmoid")
        return 1.0 / (1.0 + std::exp(-x));
    if (name == "ReLU")
        return x > 0 ? x : 0.0;
    if (name == "Softsign")
        return x / (std::fabs(x) + 1.0);
    if (name == "SiLU")
        return x / (1.0 + std::exp(-x));
    // Throws instead of passing the value through, so a test with an activation not handled here
    // fails by name and not by a puzzling mismatch.
    throw std::logic_error("reference lacks activation " + name);
}

// Hands out the flat list one value at a time. A list that is too short throws std::out_of_range
// from at(). The list is held by reference and must outlive the reader.
class Reader
{
public:
    explicit Reader(const std::vector<float>& w) : weights(w) {}
    double next() { return weights.at(pos++); }
    std::size_t used() const { return pos; }

private:
    const std::vector<float>& weights;
    std::size_t pos = 0;
};

/** Causal dilated convolution, weights read output, input, tap (fastest); then biases. */
struct Conv
{
    int in = 0, out = 0, kernel = 1, dilation = 1;
    bool bias = false;
    // Flat, with the tap running fastest: the index is (o * in + i) * kernel + k. With 2 inputs
    // and 3 taps, output 1, input 0, tap 2 is at (1 * 2 + 0) * 3 + 2 = 8.
    std::vector<double> w; // [o][i][k]
    std::vector<double> b;

    Conv(int inRows, int outRows, int k, int d, bool withBias, Reader& r)
        : in(inRows), out(outRows), kernel(k), dilation(d), bias(withBias)
    {
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in; ++i)
                for (int t = 0; t < kernel; ++t)
                    w.push_back(r.next());
        // The biases follow all the kernel weights. Without bias the loop reads nothing, so the
        // next block starts right after the kernel.
        for (int o = 0; bias && o < out; ++o)
            b.push_back(r.next());
    }

    Signal operator()(const Signal& x) const
    {
        const std::size_t T = x.empty() ? 0 : x[0].size();
        Signal y(static_cast<std::size_t>(out), std::vector<double>(T, 0.0));
        for (int o = 0; o < out; ++o)
            for (std::size_t t = 0; t < T; ++t)
            {
                double sum = bias ? b[static_cast<std::size_t>(o)] : 0.0;
                for (int i = 0; i < in; ++i)
                    for (int k = 0; k < kernel; ++k)
                    {
                        // The last tap sits on the current sample and the first reaches furthest
                        // back: with kernel 3 and dilation 2 the taps look 4, 2 and 0 samples
                        // back. It is signed so that the test below can see a time before the
                        // start.
                        const long back = static_cast<long>(kernel - 1 - k) * dilation;
                        // Samples before the start count as zero, which is the zero history the
                        // runtime has to begin from.
                        if (static_cast<long>(t) - back < 0)
                            continue;
                        sum += w[(static_cast<std::size_t>(o) * in + i) * kernel + k] * x[i][t - back];
                    }
                y[static_cast<std::size_t>(o)][t] = sum;
            }
        return y;
    }
};

struct FilmBlock
{
    int rows;
    bool shift;
    Conv conv;
    FilmBlock(int condition, int modulatedRows, bool withShift, Reader& r)
        : rows(modulatedRows), shift(withShift),
          conv(condition, withShift ? 2 * modulatedRows : modulatedRows, 1, 1, true, r)
    {
    }
    Signal operator()(const Signal& x, const Signal& c) const
    {
        // The first rows of m are scales and, with shift, as many offsets follow: for 3 rows, m[0]
        // to m[2] scale and m[3] to m[5] shift. The convolution has one tap, so each sample is
        // modulated by the condition at that same moment.
        const Signal m = conv(c);
        Signal y(static_cast<std::size_t>(rows), std::vector<double>(x[0].size()));
        for (int r = 0; r < rows; ++r)
            for (std::size_t t = 0; t < y[0].size(); ++t)
                y[r][t] = x[r][t] * m[r][t] + (shift ? m[rows + r][t] : 0.0);
        return y;
    }
};

inline Signal rows_of(const Signal& x, int first, int count)
{
    return Signal(x.begin() + first, x.begin() + first + count);
}

inline Signal add(Signal a, const Signal& b)
{
    // The result has the shape of a, so b needs at least as many rows and samples.
    for (std::size_t r = 0; r < a.size(); ++r)
        for (std::size_t t = 0; t < a[r].size(); ++t)
            a[r][t] += b[r][t];
    return a;
}

/** Runs the network over x (in_channels rows) with condition c; reads weights from r. */
inline Signal run_net(const Net& net, const Signal& x, const Signal& c, Reader& r)
{
    const std::size_t T = x[0].size();
    Signal input = x;
    Signal headCarry;
    for (std::size_t ai = 0; ai < net.arrays.size(); ++ai)
    {
        const Array& a = net.arrays[ai];
        const int C = a.channels, B = a.bottleneck, cond = a.condition_size;
        // Rows each layer adds to the head sum: the output of head1x1 where there is one,
        // otherwise the activation's.
        const int H = a.head1x1 ? a.head1x1_out : B;
        Conv rechannel(a.input_size, C, 1, 1, false, r);
        Signal h = rechannel(input);
        // Only the first array starts its head sum at zero. Later ones go on from the head output
        // of the array before, so that output needs H rows.
        Signal headAcc = ai == 0 ? Signal(static_cast<std::size_t>(H), std::vector<double>(T, 0.0)) : headCarry;
        for (std::size_t l = 0; l < a.dilations.size(); ++l)
        {
            const std::string mode = gating_of(a, l);
            // The gated and blended modes double the rows: the upper B go through the activation
            // and the lower B through the secondary one.
            const int g = mode == "none" ? 1 : 2;
            // From here the constructors read in file order: dilated convolution, mixin, layer1x1,
            // head1x1, then the FiLM blocks. All of a layer's weights are read before any of its
            // signal is computed.
            Conv conv(C, g * B, a.kernels[l], a.dilations[l], true, r);
            Conv mixin(cond, g * B, 1, 1, false, r);
            std::unique_ptr<Conv> l1, h1;
            if (a.layer1x1)
                l1 = std::make_unique<Conv>(B, C, 1, 1, true, r);
            if (a.head1x1)
                h1 = std::make_unique<Conv>(B, a.head1x1_out, 1, 1, true, r);
            // Rows modulated by each block, in the order of kFilmKeys. input_mixin_pre_film works
            // on the condition itself, hence cond.
            const int filmRows[] = { C, g * B, cond, g * B, g * B, B, C, a.head1x1_out };
            std::map<std::string, std::unique_ptr<FilmBlock>> films;
            for (int f = 0; f < 8; ++f)
            {
                const auto it = a.films.find(kFilmKeys[f]);
                if (it == a.films.end() || !it->second.active)
                    continue;
                // A block placed after a 1x1 that is switched off has nothing to modulate and
                // takes no weights.
                if ((f == 6 && !a.layer1x1) || (f == 7 && !a.head1x1))
                    continue;
                films[kFilmKeys[f]] = std::make_unique<FilmBlock>(cond, filmRows[f], it->second.shift, r);
            }
            const auto film = [&films](const char* key) { return films.count(key) ? films[key].get() : nullptr; };

            Signal convIn = film("conv_pre_film") ? (*film("conv_pre_film"))(h, c) : h;
            Signal zc = conv(convIn);
            if (film("conv_post_film"))
                zc = (*film("conv_post_film"))(zc, c);
            Signal mixIn = film("input_mixin_pre_film") ? (*film("input_mixin_pre_film"))(c, c) : c;
            Signal zm = mixin(mixIn);
            if (film("input_mixin_post_film"))
                zm = (*film("input_mixin_post_film"))(zm, c);
            Signal z = add(zc, zm);
            if (film("activation_pre_film"))
                z = (*film("activation_pre_film"))(z, c);
            Signal act(static_cast<std::size_t>(B), std::vector<double>(T));
            for (int b = 0; b < B; ++b)
                for (std::size_t t = 0; t < T; ++t)
                {
                    const double top = z[b][t];
                    if (mode == "none")
                        act[b][t] = activate(a.activation, top);
                    else if (mode == "gated")
                        act[b][t] = activate(a.activation, top) * activate(a.secondary, z[B + b][t]);
                    else
                    {
                        // Blends the activated and the raw value. With ReLU, a top of -2 and an
                        // alpha of 0.25 the result is 0.25 * 0 + 0.75 * -2 = -1.5.
                        const double alpha = activate(a.secondary, z[B + b][t]);
                        act[b][t] = alpha * activate(a.activation, top) + (1.0 - alpha) * top;
                    }
                }
            if (film("activation_post_film"))
                act = (*film("activation_post_film"))(act, c);
            // The residual starts from h as it entered the layer, not from the version
            // conv_pre_film modulated. Without layer1x1 it passes on unchanged.
            Signal next = h;
            if (l1)
            {
                Signal y1 = (*l1)(act);
                if (film("layer1x1_post_film"))
                    y1 = (*film("layer1x1_post_film"))(y1, c);
                next = add(next, y1);
            }
            Signal skip = act;
            if (h1)
            {
                skip = (*h1)(act);
                if (film("head1x1_post_film"))
                    skip = (*film("head1x1_post_film"))(skip, c);
            }
            headAcc = add(headAcc, skip);
            h = next;
        }
        // Built only after the layer loop because its weights come after those of all the array's
        // layers.
        Conv headRechannel(H, a.head_size, a.head_kernel, a.head_dilation, a.head_bias, r);
        headCarry = headRechannel(headAcc);
        // Two signals go on to the next array: the last layer's residual output as its input, and
        // headCarry as the start of its head sum.
        input = h;
    }
    // The post-stack head's weights come before the head scale, but the scale applies first.
    std::vector<Conv> post;
    if (net.with_post_head)
    {
        const std::size_t stages = net.post.kernels.size();
        // The first stage takes the last array's head_size rows and the last one gives
        // out_channels. Two stages on a head of 2 with 3 channels go 2 to 3 to 1; a single stage
        // goes straight from head_size to out_channels.
        for (std::size_t s = 0; s < stages; ++s)
            post.emplace_back(s == 0 ? net.arrays.back().head_size : net.post.channels,
                              s + 1 == stages ? net.post.out_channels : net.post.channels, net.post.kernels[s], 1, true,
                              r);
    }
    const double scale = r.next();
    Signal y = headCarry;
    for (auto& row : y)
        for (double& v : row)
            v *= scale;
    for (const Conv& stage : post)
    {
        // The activation comes before the convolution, so the last stage's output leaves the net
        // without one.
        for (auto& row : y)
            for (double& v : row)
                v = activate(net.post.activation, v);
        y = stage(y);
    }
    return y;
}

/** Number of weights the net reads (by running the reader over a long enough dummy list). */
inline std::size_t weight_count(const Net& net)
{
    // An upper limit on the nets this can measure: one that needs more than 8 million weights
    // makes the reader throw.
    std::vector<float> many(8000000, 0.0f);
    Reader r(many);
    // One sample is enough, as the number of weights read does not depend on the length of the
    // signal.
    Signal x(static_cast<std::size_t>(net.in_channels), std::vector<double>(1, 0.0));
    Signal c(static_cast<std::size_t>(net.arrays[0].condition_size), std::vector<double>(1, 0.0));
    run_net(net, x, c, r);
    return r.used();
}

inline std::vector<float> random_weights(std::size_t count, unsigned seed, float scale = 0.4f)
{
    return tq::test::randomValues(count, seed, scale);
}
} // namespace tq::test::wavenet_ref
