#pragma once
// The one rule for blocks longer than a processor was prepared for, shared by the models and
// the engine: such a block runs in consecutive pieces of at most the prepared size, and a
// processor that was never prepared has nothing sized, so it answers with silence.

#include <algorithm>
#include <type_traits>

namespace tq
{
/** Runs `frames` frames through `piece(inputs, outputs, count)`, which takes at most `limit`
    frames: whole when they fit, else piece by piece with `pieceInputs` and `pieceOutputs`
    (caller-owned arrays of `inputCount` and `outputCount` pointers) aimed at each piece. With
    `limit` <= 0 (never prepared) every output is silence and `piece` is not called. Allocates
    nothing; audio thread. Input and output may be the same channels (in-place processing);
    `Channels` is any array of sample pointers (`float**`, `T* const*`). */
template <typename Channels, typename PieceChannels, typename Piece>
void process_in_pieces(Channels input, Channels output, int frames, int limit, PieceChannels pieceInputs,
                       int inputCount, PieceChannels pieceOutputs, int outputCount, Piece&& piece)
{
    if (frames <= 0)
        return;
    if (limit <= 0)
    {
        using Sample = std::remove_cv_t<std::remove_reference_t<decltype(output[0][0])>>;
        for (int c = 0; c < outputCount; ++c)
            std::fill(output[c], output[c] + frames, Sample {});
        return;
    }
    if (frames <= limit)
    {
        piece(input, output, frames);
        return;
    }
    for (int offset = 0; offset < frames; offset += limit)
    {
        for (int c = 0; c < inputCount; ++c)
            pieceInputs[c] = input[c] + offset;
        for (int c = 0; c < outputCount; ++c)
            pieceOutputs[c] = output[c] + offset;
        piece(pieceInputs, pieceOutputs, std::min(limit, frames - offset));
    }
}
} // namespace tq
