#pragma once
// Where every weight of a convolutional model sits in a model file's flat weight list, told
// once per layer kind. The readers (nam::Conv1D, nam::Conv1x1 and their parametric twins, the
// A2 model), the weight counts checked before anything is built, and the size-switchable
// WaveNet's slicing all walk these descriptions, so a change to the order reaches all of them.
// Namespace-neutral: both runtimes and the fixed-shape model use it. Any thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tq::layout
{
/** a + b and a × b, saturating at INT64_MAX instead of overflowing (absurd file shapes). */
inline std::int64_t sat_add(std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

inline std::int64_t sat_mul(std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
}

/** One convolution (a 1x1 layer has kernel 1). Each tap is an out × in matrix; a grouped
    layer stores only its diagonal blocks, a depthwise one (in == out == groups) one weight per
    channel and tap. */
struct Conv
{
    int in = 0;
    int out = 0;
    int kernel = 1;
    bool bias = false;
    int groups = 1;

    bool depthwise() const { return in == out && out == groups; }

    /** Floats the layer takes from the list; the shape has passed the group checks. */
    std::int64_t count() const
    {
        const std::int64_t biases = bias ? out : 0;
        if (depthwise())
            return sat_add(sat_mul(in, kernel), biases);
        return sat_add(sat_mul(sat_mul(out, groups > 0 ? in / groups : 0), kernel), biases);
    }

    /** Calls weight(row, column, tap) for every stored weight in list order, then bias(row)
        for every bias. Group by group, output row, input column, tap (fastest); depthwise:
        channel, then tap. */
    template <typename Weight, typename Bias>
    void visit(Weight&& weight, Bias&& biasAt) const
    {
        if (depthwise())
        {
            for (int c = 0; c < in; ++c)
                for (int k = 0; k < kernel; ++k)
                    weight(c, c, k);
        }
        else if (groups > 0)
        {
            const int outPerGroup = out / groups;
            const int inPerGroup = in / groups;
            for (int g = 0; g < groups; ++g)
                for (int j = 0; j < outPerGroup; ++j)
                    for (int i = 0; i < inPerGroup; ++i)
                        for (int k = 0; k < kernel; ++k)
                            weight(g * outPerGroup + j, g * inPerGroup + i, k);
        }
        for (int r = 0; bias && r < out; ++r)
            biasAt(r);
    }
};

// ---------------------------------------------------------------------------------------------
// WaveNet

/** The weight-bearing parts of a WaveNet, in the order a layer array reads them. FiLM blocks
    follow the layer's 1x1 layers in this order. */
enum class Role
{
    rechannel,
    conv,
    input_mixin,
    layer1x1,
    head1x1,
    conv_pre_film,
    conv_post_film,
    input_mixin_pre_film,
    input_mixin_post_film,
    activation_pre_film,
    activation_post_film,
    layer1x1_post_film,
    head1x1_post_film,
    head_rechannel,
    head_stage,
};

constexpr int kFilmCount = 8;

/** One part of the description: its role, its convolution, and for a FiLM block the rows it
    modulates (its 1x1 layer has twice as many with a shift). */
struct Tensor
{
    Role role;
    Conv shape;
    int modulated = 0;
    bool shift = false;
};

struct Film
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

/** What of one layer's parameters decides its weights. */
struct Layer
{
    int condition = 0;
    int channels = 0;
    int bottleneck = 0;
    int kernel = 1;
    int gating = 1; // 2 for a gated or blended layer: its convolution has 2 × bottleneck rows
    int groups_input = 1;
    int groups_input_mixin = 1;
    bool layer1x1 = true;
    int layer1x1_groups = 1;
    bool head1x1 = false;
    int head1x1_out = 0;
    int head1x1_groups = 1;
    std::array<Film, kFilmCount> films {}; // conv_pre ... head1x1_post
};

/** The layer's parts in list order. */
template <typename F>
void visit_layer(const Layer& p, F&& f)
{
    const int C = p.channels;
    const int gB = p.gating * p.bottleneck;
    const int cond = p.condition;
    f(Tensor { Role::conv, Conv { C, gB, p.kernel, true, p.groups_input } });
    f(Tensor { Role::input_mixin, Conv { cond, gB, 1, false, p.groups_input_mixin } });
    if (p.layer1x1)
        f(Tensor { Role::layer1x1, Conv { p.bottleneck, C, 1, true, p.layer1x1_groups } });
    if (p.head1x1)
        f(Tensor { Role::head1x1, Conv { p.bottleneck, p.head1x1_out, 1, true, p.head1x1_groups } });
    const int modulated[kFilmCount] = { C, gB, cond, gB, gB, p.bottleneck, C, p.head1x1_out };
    const bool exists[kFilmCount] = { true, true, true, true, true, true, p.layer1x1, p.head1x1 };
    for (int i = 0; i < kFilmCount; ++i)
    {
        const Film& film = p.films[static_cast<std::size_t>(i)];
        if (!film.active || !exists[i])
            continue;
        const int rows = modulated[i];
        f(Tensor { static_cast<Role>(static_cast<int>(Role::conv_pre_film) + i),
                   Conv { cond, film.shift ? 2 * rows : rows, 1, true, film.groups }, rows, film.shift });
    }
}

/** A layer from a record holding the fields every layer of an array shares (a layer array's
    or one layer's record, nam:: or nampar::wavenet) and its own kernel and gating mode. */
template <typename Params, typename Mode>
Layer layer_shape(const Params& p, int kernel, Mode gatingMode)
{
    Layer l;
    l.condition = p.condition_size;
    l.channels = p.channels;
    l.bottleneck = p.bottleneck;
    l.kernel = kernel;
    l.gating = static_cast<int>(gatingMode) == 0 ? 1 : 2; // none is 0
    l.groups_input = p.groups_input;
    l.groups_input_mixin = p.groups_input_mixin;
    l.layer1x1 = p.layer1x1.active;
    l.layer1x1_groups = p.layer1x1.groups;
    l.head1x1 = p.head1x1.active;
    l.head1x1_out = p.head1x1.out_channels;
    l.head1x1_groups = p.head1x1.groups;
    const auto film = [](const auto& f) { return Film { f.active, f.shift, f.groups }; };
    l.films = { film(p.conv_pre_film),         film(p.conv_post_film),      film(p.input_mixin_pre_film),
                film(p.input_mixin_post_film), film(p.activation_pre_film), film(p.activation_post_film),
                film(p.layer1x1_post_film),    film(p.head1x1_post_film) };
    return l;
}

/** Layer `j` of a layer array record. */
template <typename ArrayParams>
Layer layer_of(const ArrayParams& p, std::size_t j)
{
    return layer_shape(p, p.kernel_sizes[j], p.gating_modes[j]);
}

/** Rows a layer array's head convolution reads: the head 1x1's outputs, else the bottleneck. */
template <typename ArrayParams>
int head_input_width(const ArrayParams& p)
{
    return p.head1x1.active ? p.head1x1.out_channels : p.bottleneck;
}

/** A layer array's parts in list order; f(tensor, layer index), the index -1 outside layers. */
template <typename ArrayParams, typename F>
void visit_array(const ArrayParams& p, F&& f)
{
    f(Tensor { Role::rechannel, Conv { p.input_size, p.channels, 1, false, 1 } }, -1);
    for (std::size_t j = 0; j < p.dilations.size(); ++j)
        visit_layer(layer_of(p, j), [&f, j](const Tensor& t) { f(t, static_cast<int>(j)); });
    f(Tensor { Role::head_rechannel, Conv { head_input_width(p), p.head_size, p.head_kernel_size, p.head_bias, 1 } },
      -1);
}

/** The post-stack head's stages in list order; f(tensor, stage index). */
template <typename HeadParams, typename F>
void visit_head(const HeadParams& p, F&& f)
{
    const std::size_t stages = p.kernel_sizes.size();
    for (std::size_t i = 0; i < stages; ++i)
    {
        const int in = i == 0 ? p.in_channels : p.channels;
        const int out = i + 1 == stages ? p.out_channels : p.channels;
        f(Tensor { Role::head_stage, Conv { in, out, p.kernel_sizes[i], true, 1 } }, static_cast<int>(i));
    }
}

template <typename ArrayParams>
std::int64_t array_count(const ArrayParams& p)
{
    std::int64_t count = 0;
    visit_array(p, [&count](const Tensor& t, int) { count = sat_add(count, t.shape.count()); });
    return count;
}

inline std::int64_t layer_count(const Layer& p)
{
    std::int64_t count = 0;
    visit_layer(p, [&count](const Tensor& t) { count = sat_add(count, t.shape.count()); });
    return count;
}

template <typename HeadParams>
std::int64_t head_count(const HeadParams& p)
{
    std::int64_t count = 0;
    visit_head(p, [&count](const Tensor& t, int) { count = sat_add(count, t.shape.count()); });
    return count;
}
} // namespace tq::layout
