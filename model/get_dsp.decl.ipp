// Body of the model-file loader, compiled into `nam` and `nampar` (see model/dsp.decl.ipp).
// Include model/get_dsp.h or model/parametric/get_dsp.h, never this file.
//
// The parametric twin differs in its version rule only: files of a parametric architecture
// carry versions of their own ("1.0.0"), every other architecture keeps the standard rule.

#if !defined(TQ_MODEL_NS) || !defined(TQ_MODEL_PARAMETRIC)
#error "include model/get_dsp.h or model/parametric/get_dsp.h instead"
#endif

#include "model/model_text.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace TQ_MODEL_NS
{
/** Oldest and newest file versions the standard rule accepts fully; later patches of the
    newest minor version load with a warning on standard error. */
inline constexpr const char* EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";
inline constexpr const char* LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";

/** Training sample rates a file may state, in Hz: every real capture lies between telephone
    audio and the fastest converters. A rate outside makes no sense to run at: at 1 Hz a model
    would prewarm and play nothing, at 100 Hz its resampler could no longer report a delay. */
inline constexpr double MIN_MODEL_SAMPLE_RATE = 8000.0;
inline constexpr double MAX_MODEL_SAMPLE_RATE = 384000.0;

#if TQ_MODEL_PARAMETRIC
/** Versions of files whose architecture is parametric. */
inline constexpr const char* EARLIEST_SUPPORTED_PARAMETRIC_NAM_FILE_VERSION = "1.0.0";
inline constexpr const char* LATEST_FULLY_SUPPORTED_PARAMETRIC_NAM_FILE_VERSION = "1.0.0";
#endif

/** The parts of a model file, extracted and type-checked. Building a model moves the weights out. */
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; // null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0; // -1 when the file does not say
};

/** What building a model needs besides its configuration and weights. */
struct ModelMetadata
{
    std::string version;
    double sample_rate = -1.0;
    std::optional<double> loudness;     // dB
    std::optional<double> input_level;  // dBu of a full-scale input sample
    std::optional<double> output_level; // dBu of a full-scale output sample
};

/** Load options; an engaged prewarm_on_reset builds the model (and every model nested in it)
    under that prewarm-on-reset default instead of the calling thread's. */
struct DspLoadOptions
{
    std::optional<bool> prewarm_on_reset;
};

/** A file version: three non-negative numbers. */
struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

/** The parsed configuration of one architecture; turns a weight list into a model. */
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    /** Throws std::runtime_error naming the architecture when the weights do not fit. */
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sampleRate) = 0;
};

/** Reads an architecture's "config" value (and the file's expected sample rate). */
using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sampleRate)>;

/** Maps architecture names to their configuration parsers. Filled by static registrars before
    main runs and only read afterwards, so lookups need no lock. */
class ConfigParserRegistry
{
public:
    /** The one process-wide registry, constructed on first use (also from static initialisers). */
    static ConfigParserRegistry& instance();

    /** Throws std::runtime_error "Config parser already registered for: <name>" on a duplicate. */
    void registerParser(const std::string& name, ConfigParser parser);
    /** Throws std::runtime_error "No config parser registered for architecture: <name>". */
    std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config, double sampleRate) const;
    /** True when a parser is registered under the name. */
    bool has(const std::string& name) const;
    /** Every registered name, sorted. */
    std::vector<std::string> registeredNames() const;

private:
    ConfigParserRegistry() = default;
    std::unordered_map<std::string, ConfigParser> parsers;
};

/** Registers an architecture when constructed; each architecture's source defines one static instance. */
class ConfigParserHelper
{
public:
    ConfigParserHelper(const std::string& name, ConfigParser parser);
};

/** Answers how well a file version is supported: 0 not, 1 partly, 2 fully. */
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual int support(const std::string& version) const = 0;
};

/** The standard rule: 0.5.0 up to 0.7.0 fully, later patches of 0.7 partly, all else not. */
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int support(const std::string& version) const override;
};

/** Loads a parsed model file. Any thread; throws a std::exception with a readable message on
    any fault of the file. Nested models load through here as well. */
std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, DspLoadOptions options = {});
/** As above and leaves the file's parts (weights included) in `returnedConfig`. */
std::unique_ptr<DSP> get_dsp(const nlohmann::json& config, dspData& returnedConfig, DspLoadOptions options = {});
/** Builds from extracted parts; the record's weights are moved out. */
std::unique_ptr<DSP> get_dsp(dspData& conf, DspLoadOptions options = {});
/** Loads a text parsed by nam::parse_model_text_for_load: the same checks in the same order, the
    same errors and the same model as get_dsp(parse_model_text(text)). */
std::unique_ptr<DSP> get_dsp(nam::ModelText text, DspLoadOptions options = {});

/** Extracts and checks the parts of a model file. */
void populate_dsp_data(const nlohmann::json& config, dspData& returnedConfig);
/** The "weights" list as floats; throws "Corrupted model file is missing weights." without it. */
std::vector<float> GetWeights(const nlohmann::json& config);
/** The "sample_rate" number, or -1.0 when the file has none. A number of 0 or below means
    "not given" and is returned as it is; a positive one outside MIN_MODEL_SAMPLE_RATE to
    MAX_MODEL_SAMPLE_RATE throws std::runtime_error naming the rate. */
double get_sample_rate_from_nam_file(const nlohmann::json& config);
/** Builds the model and applies loudness and levels from the metadata. */
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);

/** Highest support level any registered checker gives the version (standard rule). */
int is_version_supported(const std::string& version);
/** Throws std::invalid_argument or std::out_of_range on a malformed or negative part. */
Version ParseVersion(const std::string& version);

#if TQ_MODEL_PARAMETRIC
/** Quiet for a fully supported version, one warning line on standard error for a partly
    supported one, std::runtime_error otherwise. A parametric architecture uses the
    parametric rule, every other architecture the standard one. */
void verify_config_version(const std::string& version, const std::string& architecture);
/** 1.0.0 fully, later patches of 1.0 partly, all else not. */
int is_parametric_version_supported(const std::string& version);
/** True for an architecture registered as parametric. */
bool is_parametric_architecture(const std::string& name);

/** Marks an architecture as parametric when constructed; defined static next to its
    ConfigParserHelper. */
class ParametricArchitectureHelper
{
public:
    explicit ParametricArchitectureHelper(const std::string& name);
};
#else
/** Quiet for a fully supported version, one warning line on standard error for a partly
    supported one, std::runtime_error otherwise. */
void verify_config_version(const std::string& version);
#endif

namespace detail
{
/** Refers to every architecture's parser so that a static link keeps their registrars. */
void keep_architectures_linked();
} // namespace detail
} // namespace TQ_MODEL_NS
