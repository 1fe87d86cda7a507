#include "ClapVoice.h"

#include "parameters/catalogue/DefinitionRow.h"

using namespace ParameterRegistry;

std::vector<ParameterDefinition> ClapVoice::getStaticParameterDefinitions()
{
    // Whole percent, shown without decimals.
    return makeDefinitions ({
        { "voice_clap_volume", "Volume", 0, 100, 85, 1, "%", "%.0f", "Output level" },
        { "voice_clap_decay", "Decay", 0, 100, 45, 1, "%", "%.0f", "How long the clap rings out" },
        { "voice_clap_feedback", "Feedback", 0, 100, 15, 1, "%", "%.0f", "Echo amount" },
        { "voice_clap_feedback_pitch", "FB Pitch", 0, 100, 68, 1, "%", "%.0f", "Pitch of feedback echo - low to high" },
    });
}
