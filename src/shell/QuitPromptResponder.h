#pragma once

namespace vurn::standalone
{
/** What a standalone application that asks the page whether to save before
    quitting implements, so the page's answer reaches it. The application
    object is looked up at run time; inside a plug-in host there is none.

    Message thread.
*/
class QuitPromptResponder
{
public:
    /** The user's answer to the quit prompt. */
    enum Choice
    {
        save = 0,
        dontSave = 1,
        cancel = 2
    };

    virtual ~QuitPromptResponder() = default;

    /** choice is one of Choice's values. */
    virtual void resolveQuitPrompt (int choice) = 0;
};
} // namespace vurn::standalone
