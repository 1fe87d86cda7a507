/*
 * Turns the page's step messages into edits of one track's triggers and step values. A handler
 * reads its payload, runs its checks and answers with an error before it touches the song. The
 * edit then takes one of three routes: a direct call on the state manager, a request filed with a
 * description, or the batch route, which edits at once and hands the old and new values to the
 * undo manager. The batch route checks the shape of both lists first, because its loops edit as
 * they go. Nothing is kept here between calls.
 */
#include "StepActions.h"

#include "../../persistence/StrictJson.h"
#include "../../sequencer/Sequencer.h"
#include "../../state/SequencerStateManager.h"
#include "../../state/UndoableMinimalAction.h"
#include "PayloadFields.h"
#include "PayloadValidators.h"
#include "StateManagerHandler.h"

#include <cmath>
#include <limits>
#include <utility>

namespace StepActions
{
namespace
{
using namespace PayloadFields;
using namespace PayloadValidators;
using BridgeReplies::replyError;

constexpr int numSteps = Sequencer::numSteps;
// Stands for "this step has no value of its own", as both old and new value in the batch records.
// NaN is unequal even to itself, so test for it with std::isnan and not with ==.
constexpr float noValue = std::numeric_limits<float>::quiet_NaN();

using ActionFamilies::trackCount;
// Indices count from 0 and the replies count from 1, so step index 0 is reported as step 1.
juce::String number (int index) { return juce::String (index + 1); }

/** The reads every step action shares. */
struct StepTarget
{
    // Only reads, so the handler must still check whichever fields it uses. A payload without
    // "stepIndex" gets 0, the first step, and one without "paramId" gets an empty string.
    explicit StepTarget (const juce::var& payload)
        : track (readTrackIndex (payload)),
          step (readIntField (payload, "stepIndex", 0)),
          paramId (readStringField (payload, "paramId", {}))
    {
    }

    int track, step;
    juce::String paramId;
};

/** A batch element's own keys convert as the framework converts values (a
    missing one reads 0 or false), with huge numbers clamped rather than
    undefined. */
int stepOf (const juce::var& element) { return coerceToInt (element["stepIndex"]); }
// Accepts 0 to numSteps - 1. An element without "stepIndex" converts to 0 and therefore counts as
// the first step.
bool isStepInPattern (const juce::var& element) { return juce::isPositiveAndBelow (stepOf (element), numSteps); }

/** A step value the batch sets: a number that fits a float; anything else clears the step. */
float batchStepValue (const juce::var& element)
{
    const auto& value = element["value"];
    // The type is tested before the conversion because a var would also turn a bool or a text into
    // a number: true would become 1 instead of clearing the step.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return noValue;
    const auto d = (double) value;
    // The size is compared as a double before the cast, since casting a double beyond float's
    // range is undefined. 1e39 lies above the float maximum of about 3.4e38 and yields noValue, as
    // does infinity; a NaN fails the comparison and ends there too.
    return std::abs (d) <= (double) std::numeric_limits<float>::max() ? (float) d : noValue;
}

/** Where in a list the first element that is not an object sits (from 1), or 0. */
int firstNonObject (const juce::Array<juce::var>& list)
{
    // Counting from 1 leaves 0 free to mean "none", so callers can use the result directly as a
    // condition. For a list of an object, the number 5 and the number 7 it returns 2.
    for (int i = 0; i < list.size(); ++i)
        if (! vurn::StrictJson::isObject (list.getReference (i)))
            return i + 1;
    return 0;
}

/** Why the batch's lists cannot be read, or empty when they can: each is
    missing (or null) or an array of objects, and so is every parameter's
    "changes". An array where an object belongs would read as one whose keys
    are all missing (step 1 turned off, its value cleared), so a batch that
    holds one is refused before anything changes. */
juce::String checkBatchLists (const juce::var& toggles, const juce::var& parameters)
{
    // The pairs hold pointers so that the lists are not copied just to be checked.
    for (const auto& [list, name] : { std::pair (&toggles, "stepToggles"), std::pair (&parameters, "stepParameters") })
    {
        if (list->isVoid())
            continue;
        const auto* elements = list->getArray();
        if (elements == nullptr)
            return "Invalid " + juce::String (name) + ": not an array";
        if (const int bad = firstNonObject (*elements))
            return "Invalid " + juce::String (name) + ": element " + juce::String (bad) + " is not an object";
    }

    // Runs after the loop above because it looks up "changes" by key, and that loop has proved
    // each element to be an object. A missing list gives no array here and is passed over.
    if (const auto* elements = parameters.getArray())
        for (int i = 0; i < elements->size(); ++i)
        {
            const auto& changes = elements->getReference (i)["changes"];
            if (changes.isVoid())
                continue;
            // The start of both messages below, counted from 1: a bad third change in the second
            // element reads "Invalid stepParameters: element 2 change 3 is not an object".
            const auto element = "Invalid stepParameters: element " + juce::String (i + 1);
            if (! changes.isArray())
                return element + " changes are not an array";
            if (const int bad = firstNonObject (*changes.getArray()))
                return element + " change " + juce::String (bad) + " is not an object";
        }

    return {};
}

// The undo manager takes ownership of the new action and runs its perform() straight away. By then
// the callers here have already made the edit through the state manager, so the record describes a
// change that is in place.
void perform (SequencerStateManager& manager, UndoableMinimalAction::Change change, const juce::String& description)
{
    manager.getUndoManager().perform (new UndoableMinimalAction (std::move (change), manager, description));
}

// Applies the toggles in list order and gathers them into a single record, so the whole list
// becomes one undo action.
void applyStepToggles (const juce::var& toggles, int track, SequencerStateManager& manager, const juce::String& description)
{
    if (! toggles.isArray())
        return;

    UndoableMinimalAction::BatchStepToggleChange record { track, -1, {} };
    for (const auto& element : *toggles.getArray())
    {
        if (! isStepInPattern (element))
            continue;
        const int step = stepOf (element);
        const bool on = (bool) element["value"];
        // Must be read before setStep, or the record would hold the new state twice. A step listed
        // twice gets two entries, the second starting from the first one's result: a step that is
        // off, set on and then off, records off to on, then on to off.
        const bool old = manager.isStepActive (track, step);
        manager.setStep (track, step, on);
        record.changes.push_back ({ track, step, -1, old, on });
    }

    // When the list is empty or each of its steps lies outside the pattern, no undo action is
    // filed.
    if (! record.changes.empty())
        perform (manager, std::move (record), description);
}

// Files one record per parameter element, not one for the whole list as the toggles do, because a
// record carries a single parameter ID. Two elements with the same ID give two records, in list
// order.
void applyStepParameters (const juce::var& parameters, int track, SequencerStateManager& manager, const juce::String& description)
{
    if (! parameters.isArray())
        return;

    for (const auto& element : *parameters.getArray())
    {
        UndoableMinimalAction::BatchStepParameterChange record { track, -1, element["paramId"].toString(), {} };
        const auto& changes = element["changes"];
        // checkBatchLists lets an element without "changes" through, so the array test is still
        // needed here; such an element edits nothing.
        if (changes.isArray())
            for (const auto& change : *changes.getArray())
            {
                if (! isStepInPattern (change))
                    continue;
                const int step = stepOf (change);
                // Asking hasStepParameter first keeps "no value" apart from a real one. The record
                // then says whether the step was automated before, not just what the getter
                // returned.
                const float old = manager.hasStepParameter (track, step, record.paramId)
                                      ? manager.getStepParameterValue (track, step, record.paramId)
                                      : noValue;
                const float value = batchStepValue (change);
                // noValue means the step's value is to be removed, which needs the clear call; a
                // NaN must not reach the setter as a value.
                if (std::isnan (value))
                    manager.clearStepParameter (track, step, record.paramId);
                else
                    manager.setStepParameter (track, step, record.paramId, value);
                record.changes.push_back ({ step, old, value });
            }

        if (! record.changes.empty())
            perform (manager, std::move (record), description);
    }
}
} // namespace

//==============================================================================
void handleSetStep (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    // Edits at once and marks the song modified, without filing an undo action of its own. A
    // missing "value" reads as false and turns the step off.
    const StepTarget target (payload);
    const bool on = readBoolField (payload, "value", false);
    if (auto message = ActionFamilies::validateTrack (target.track, manager); message.isNotEmpty())
        return replyError (reply, message);
    if (auto message = validateStepIndex (target.step, numSteps); message.isNotEmpty())
        return replyError (reply, message);

    manager.setStep (target.track, target.step, on);
    manager.markModified();
    reply ("Step " + number (target.step) + " on track " + number (target.track) + " set to " + (on ? "true" : "false"));
}

void handleSetStepParameter (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const StepTarget target (payload);
    // A missing value sets the step to 0, which is still a step value; removing one takes the
    // separate clear action.
    const float value = readFloatField (payload, "value", 0.0f);
    if (auto message = validateStepParameterTarget (target.paramId, target.track, target.step, trackCount (manager), numSteps);
        message.isNotEmpty())
        return replyError (reply, message);

    manager.setStepParameter (target.track, target.step, target.paramId, value);
    manager.markModified();
    reply ("Step parameter " + target.paramId + " set");
}

void handleClearStepParameter (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const StepTarget target (payload);
    if (auto message = validateStepParameterTarget (target.paramId, target.track, target.step, trackCount (manager), numSteps);
        message.isNotEmpty())
        return replyError (reply, message);

    // Files a request with its undo description instead of editing here, so the reply confirms the
    // filing. This handler does not call markModified itself.
    manager.requestClearStepParameter (target.track, target.step, target.paramId, "Clear Step Parameter");
    reply ("Step parameter " + target.paramId + " cleared for step " + number (target.step));
}

void handleClearTrackParameterAutomation (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    // The step index is read along with the rest but plays no part: the request covers the
    // parameter on the whole track.
    const StepTarget target (payload);
    if (auto message = validateParameterTarget (target.paramId, target.track, trackCount (manager)); message.isNotEmpty())
        return replyError (reply, message);

    manager.requestClearTrackParameterAutomation (target.track, target.paramId, "Clear Automation");
    reply ("Cleared all step automations for parameter " + target.paramId + " on track " + number (target.track));
}

void handleClearAllStepAutomationsForTrack (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    manager.requestClearAllStepAutomations (track, "Clear All Automations");
    reply ("All step automations cleared for track " + number (track));
}

void handleRandomizePatternForTrack (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    // The reader gives the default for anything that is no finite number.
    const float density = juce::jlimit (0.0f, 1.0f, readFloatField (payload, "density", 0.3f));
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    // The density has been limited to 0 to 1 by now: 1.7 arrives as 1, -0.2 as 0, and a missing
    // one as 0.3.
    manager.requestRandomizePatternForTrack (track, "Randomize Pattern", density);
    reply ("Pattern randomized for track " + number (track));
}

void handleRandomizeStepParametersForTrackParameter (const juce::var& payload, SequencerStateManager& manager,
                                                     const BridgeReply& reply)
{
    const StepTarget target (payload);
    if (auto message = ActionFamilies::validateTrack (target.track, manager); message.isNotEmpty())
        return replyError (reply, message);
    if (auto message = requireNonEmpty (target.paramId, "parameter ID"); message.isNotEmpty())
        return replyError (reply, message);

    // Called directly, without the undo description that the pattern randomiser passes to its
    // request.
    manager.randomizeStepParametersForTrackParameter (target.track, target.paramId);
    reply ("Step parameters randomized for " + target.paramId + " on track " + number (target.track));
}

void applyBatchStepChanges (const juce::var& payload, SequencerStateManager& manager, const BridgeReply& reply)
{
    const int track = readTrackIndex (payload);
    if (auto message = ActionFamilies::validateTrack (track, manager); message.isNotEmpty())
        return replyError (reply, message);

    // Both are references into the payload. A missing key gives a void value, which the check
    // accepts and the apply functions treat as an empty list.
    const auto& toggles = payload["stepToggles"];
    const auto& parameters = payload["stepParameters"];
    if (auto message = checkBatchLists (toggles, parameters); message.isNotEmpty())
        return replyError (reply, message);

    // A valid index means the payload is an object.
    const auto* described = payload.getDynamicObject()->getProperties().getVarPointer ("undoDescription");
    // The pointer tells an absent key from an empty one: without the key the default text is used,
    // while an empty description sent by the page is kept.
    const auto description = described != nullptr ? described->toString() : juce::String ("Batch Step Changes");

    // Has to come before the first record is filed. The undo manager only opens the new
    // transaction when the next action arrives, so a batch that files nothing leaves no empty undo
    // step behind.
    if (readBoolField (payload, "beginUndoTransaction", true))
        manager.getUndoManager().beginNewTransaction (description);

    applyStepToggles (toggles, track, manager, description);
    applyStepParameters (parameters, track, manager, description);

    // Also reached when both lists are missing or each step was skipped; such a batch still marks
    // the song modified and replies with success.
    manager.markModified();
    reply ("Batch step changes applied");
}
} // namespace StepActions

//==============================================================================
void ActionFamilies::registerStepActions (ActionDispatcher& d, const ActionHandlerContext& c)
{
    using namespace StepActions;
    // The number is the code the page sends for the action, so changing one here means changing
    // the sender as well.
    setStateManagerHandler (d, c, 12, handleSetStep);                                   // SET_STEP
    setStateManagerHandler (d, c, 22, handleSetStepParameter);                          // SET_STEP_PARAMETER
    setStateManagerHandler (d, c, 44, handleRandomizePatternForTrack);                  // RANDOMIZE_PATTERN_FOR_TRACK
    setStateManagerHandler (d, c, 48, handleClearTrackParameterAutomation);             // CLEAR_TRACK_PARAMETER_AUTOMATION
    setStateManagerHandler (d, c, 53, handleClearStepParameter);                        // CLEAR_STEP_PARAMETER
    setStateManagerHandler (d, c, 54, handleClearAllStepAutomationsForTrack);           // CLEAR_ALL_STEP_AUTOMATIONS_FOR_TRACK
    setStateManagerHandler (d, c, 76, handleRandomizeStepParametersForTrackParameter);  // RANDOMIZE_STEP_PARAMETERS_FOR_TRACK_PARAMETER
    setStateManagerHandler (d, c, 144, applyBatchStepChanges);                          // APPLY_BATCH_STEP_CHANGES
}
