// Keeps every parametric architecture in the program; see model/architectures.cpp for why.
// A new architecture includes its header here and adds its parser to the list.
#include "model/parametric/concat_lstm_config.h"
#include "model/parametric/concat_wavenet_config.h"
#include "model/parametric/get_dsp.h"
#include "model/parametric/hyperwavenet_config.h"
#include "model/parametric/linear.h"

namespace nampar::detail
{
namespace
{
using Parser = std::unique_ptr<ModelConfig> (*)(const nlohmann::json&, double);
} // namespace

void keep_architectures_linked()
{
    static const Parser parsers[] = {
        &linear::create_config,
        &lstm::create_concat_lstm_config,
        &wavenet::create_concat_wavenet_config,
        &wavenet::create_hyperwavenet_config,
    };
    // Each entry is stored to a volatile, so the compiler keeps the references and the linker
    // keeps the files they point into.
    for (Parser parser : parsers)
    {
        volatile Parser sink = parser;
        (void) sink;
    }
}
} // namespace nampar::detail
