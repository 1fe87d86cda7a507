#include "editor/webview/CommandReceiver.h"
#include "editor/webview/WebViewRecords.h"
#include "persistence/StrictJson.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Every record the two sides read from a frame, so a hostile or corrupt
// message exercises each reader's field checks.
struct ReadEverything final : vurn::CommandReceiver::Responder
{
    void handleCommand (const juce::String& name, const juce::var& params, std::span<const std::byte> payload) override
    {
        juce::ignoreUnused (name, payload);
        (void) vurn::InitialisationData::fromVar (params);
        (void) vurn::EvaluateJavascriptParams::fromVar (params);
        (void) vurn::EvaluateJavascriptCallbackParams::fromVar (params);
        (void) vurn::ResourceRequest::fromVar (params);
        (void) vurn::ResourceRequestResponse::fromVar (params);
        (void) vurn::EmitEventParams::fromVar (params);
        (void) vurn::NativeFunctionCall::fromVar (params);

        // An object that was read must write back as text that reads as the same.
        if (vurn::StrictJson::isObject (params))
        {
            const auto text = vurn::StrictJson::toString (params);
            if (vurn::StrictJson::toString (vurn::StrictJson::parse (text)) != text)
                __builtin_trap();
        }
    }

    void receiverHadError() override { ended = true; }

    bool ended = false;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return 0;

    // Inputs are capped well below a pipe's capacity, so one write takes all.
    if (write (fds[1], data, size) != (ssize_t) size)
        __builtin_trap();
    close (fds[1]);

    ReadEverything responder;
    {
        vurn::CommandReceiver receiver (&responder, fds[0]);
        for (int i = 0; i < 4 && ! responder.ended; ++i)
            receiver.tryNextRead (vurn::CommandReceiver::ReadMode::allAvailable);
    }
    close (fds[0]);

    // A closed pipe must always be reported once everything is read.
    if (! responder.ended)
        __builtin_trap();
    return 0;
}
