#pragma once

class Sequencer;

/** What the state manager needs of the plug-in that owns it: the engine it
    edits and the host parameters whose names follow the model. The processor
    implements it, so the state layer builds without the shell; tests hand in
    a fake.

    Message thread.
*/
class StateManagerHost
{
public:
    virtual ~StateManagerHost() = default;

    /** The engine; it outlives the state manager. */
    virtual Sequencer& getSequencer() noexcept = 0;

    /** Renames the macro's host parameter after the model and tells the host. */
    virtual void refreshMacroParameterName (int macroIndex) = 0;
};
