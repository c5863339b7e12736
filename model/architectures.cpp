// Keeps every standard architecture in the program. Each architecture registers itself from a
// static ConfigParserHelper in its own source file; in a static library the linker would drop
// that object file unless something refers to it, so this list refers to each parser and the
// registry calls keep_architectures_linked() when it is first used.
//
// A new architecture includes its header here and adds its parser to the list.
#include "model/get_dsp.h"
#include "model/wavenet_config.h"

#include "model/container.h"
#include "model/convnet.h"
#include "model/linear.h"
#include "model/lstm.h"
#include "model/sequential.h"

namespace nam::detail
{
namespace
{
using Parser = std::unique_ptr<ModelConfig> (*)(const nlohmann::json&, double);
} // namespace

void keep_architectures_linked()
{
    static const Parser parsers[] = {
        &container::create_config, &convnet::create_config,    &linear::create_config,
        &lstm::create_config,      &sequential::create_config, &wavenet::create_config,
    };
    // Each entry is stored to a volatile, so the compiler keeps the references and the linker
    // keeps the files they point into.
    for (Parser parser : parsers)
    {
        volatile Parser sink = parser;
        (void) sink;
    }
}
} // namespace nam::detail
