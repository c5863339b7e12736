#include "model/slimmable_wavenet.h"

#include "model/wavenet_config.h"

namespace nam::slimmable_wavenet
{
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sampleRate)
{
    // Until width switching exists, such a file runs at its full width as a plain WaveNet.
    return std::make_unique<wavenet::WaveNetConfig>(wavenet::parse_config_json(config, sampleRate));
}
} // namespace nam::slimmable_wavenet
