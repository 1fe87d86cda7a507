/*  The VST3 module's entry: the framework's factory, wrapped so that every
    component state a host hands over is read and checked here before the
    framework's wrapper sees it (ComponentStateGuard says what its reader does
    wrong with a hostile state).

    The framework's GetPluginFactory is renamed by a compile definition on its
    wrapper's source (src/CMakeLists.txt); the one below hands out a factory
    that forwards to it and wraps the component it makes. The wrapped
    component forwards every call of the interfaces the framework's component
    has, except setState, which reads the host's stream whole (bounded),
    checks it and hands the framework a memory stream of what passed. It
    answers for each of those interfaces itself, so no pointer a host gets
    leads to the framework's setState; other interface ids (the framework's
    own links between its component and its controller) get the framework's
    answer. The controller is the framework's, unwrapped: it reads no bytes of
    the streams a host hands it. A refused state leaves the song as it is,
    and the processor says so, on stderr and in the editor.

    Built into the VST3 module alone, not into the shared code.
*/

#include "ComponentStateGuard.h"
#include "PluginEntry.h"
#include "RI909Processor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wunused-parameter", "-Wextra-semi", "-Wshadow", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cstring>
#include <iostream>

// The framework's entry under the name src/CMakeLists.txt gives it.
extern "C" Steinberg::IPluginFactory* PLUGIN_API quaroFrameworkGetPluginFactory();

namespace
{
using namespace Steinberg;

template <typename Interface>
tresult answerWith (Interface* self, void** obj)
{
    self->addRef();
    *obj = self;
    return kResultOk;
}

/** The interface of a framework object, without a reference of its own: it
    lives as long as the object the caller holds. */
template <typename Interface>
Interface* borrow (FUnknown& object)
{
    Interface* found = nullptr;
    if (object.queryInterface (Interface::iid, reinterpret_cast<void**> (&found)) != kResultOk || found == nullptr)
        return nullptr;
    found->release();
    return found;
}

juce::Result readHostStream (IBStream& stream, juce::MemoryBlock& data)
{
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
        return juce::Result::fail ("the host's stream cannot go back to its start");

    // The size tells a read that fails part way from the end of the data.
    std::optional<juce::int64> declaredSize;
    if (FUnknownPtr<ISizeableStream> sizeable (&stream); sizeable != nullptr)
    {
        if (int64 size = 0; sizeable->getStreamSize (size) == kResultOk)
            declaredSize = size;
    }
    else if (int64 end = 0; stream.seek (0, IBStream::kIBSeekEnd, &end) == kResultTrue)
    {
        if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue)
            return juce::Result::fail ("the host's stream cannot go back to its start");
        declaredSize = end;
    }

    return ComponentStateGuard::readStream ([&stream] (void* dest, int wanted)
                                            {
                                                int32 got = 0;
                                                const auto result = stream.read (dest, wanted, &got);
                                                return ComponentStateGuard::ReadAnswer { result == kResultOk, got };
                                            },
                                            declaredSize, data);
}

//==============================================================================
/** The framework's component with its setState guarded. Owned by the host
    (reference counted); it holds the framework's component. */
class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public Vst::IUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements
{
public:
    /** Takes over the reference to component; processor is what it plays, to
        tell about a refused state (null: only stderr is told). */
    GuardedComponent (Vst::IComponent* component, RI909Processor* processorToTell)
        : inner (component, false),
          audio (borrow<Vst::IAudioProcessor> (*component)),
          units (borrow<Vst::IUnitInfo> (*component)),
          connection (borrow<Vst::IConnectionPoint> (*component)),
          contextRequirements (borrow<Vst::IProcessContextRequirements> (*component)),
          processor (processorToTell)
    {
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        using FUnknownPrivate::iidEqual;
        if (iidEqual (iid, FUnknown::iid) || iidEqual (iid, IPluginBase::iid) || iidEqual (iid, Vst::IComponent::iid))
            return answerWith (static_cast<Vst::IComponent*> (this), obj);
        if (audio != nullptr && iidEqual (iid, Vst::IAudioProcessor::iid))
            return answerWith (static_cast<Vst::IAudioProcessor*> (this), obj);
        if (units != nullptr && iidEqual (iid, Vst::IUnitInfo::iid))
            return answerWith (static_cast<Vst::IUnitInfo*> (this), obj);
        if (connection != nullptr && iidEqual (iid, Vst::IConnectionPoint::iid))
            return answerWith (static_cast<Vst::IConnectionPoint*> (this), obj);
        if (contextRequirements != nullptr && iidEqual (iid, Vst::IProcessContextRequirements::iid))
            return answerWith (static_cast<Vst::IProcessContextRequirements*> (this), obj);

        return inner->queryInterface (iid, obj);
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    //==============================================================================
    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try
        {
            juce::MemoryBlock data;
            auto checked = readHostStream (*state, data);
            if (checked.wasOk())
                checked = ComponentStateGuard::prepareForWrapper (data);

            if (checked.failed())
            {
                refuse (checked.getErrorMessage());
                return kResultFalse;
            }

            IPtr<MemoryStream> checkedStream (new MemoryStream (data.getData(), (TSize) data.getSize()), false);
            return inner->setState (checkedStream);
        }
        catch (...)
        {
            refuse ("it could not be read into memory");
            return kResultFalse;
        }
    }

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override { return inner->initialize (context); }
    tresult PLUGIN_API terminate() override { return inner->terminate(); }

    tresult PLUGIN_API getControllerClassId (TUID classId) override { return inner->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return inner->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return inner->getBusCount (type, dir); }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return inner->getBusInfo (type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override { return inner->getRoutingInfo (in, out); }
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return inner->activateBus (type, dir, index, state);
    }
    tresult PLUGIN_API setActive (TBool state) override { return inner->setActive (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return inner->getState (state); }

    //==============================================================================
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return audio->setBusArrangements (inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        return audio->getBusArrangement (dir, index, arrangement);
    }
    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override { return audio->canProcessSampleSize (symbolicSampleSize); }
    uint32 PLUGIN_API getLatencySamples() override { return audio->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override { return audio->setupProcessing (setup); }
    tresult PLUGIN_API setProcessing (TBool state) override { return audio->setProcessing (state); }
    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // The framework's wrapper reports a negative position (the host's
        // pre-roll) as 0: the processor hears the host's own beside it.
        if (processor != nullptr && data.processContext != nullptr)
            processor->setHostSamplePositionOfNextBlock (data.processContext->projectTimeSamples);
        return audio->process (data);
    }
    uint32 PLUGIN_API getTailSamples() override { return audio->getTailSamples(); }

    //==============================================================================
    int32 PLUGIN_API getUnitCount() override { return units->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override { return units->getUnitInfo (unitIndex, info); }
    int32 PLUGIN_API getProgramListCount() override { return units->getProgramListCount(); }
    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return units->getProgramListInfo (listIndex, info);
    }
    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return units->getProgramName (listId, programIndex, name);
    }
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                       Vst::String128 attributeValue) override
    {
        return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
    }
    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
    {
        return units->hasProgramPitchNames (listId, programIndex);
    }
    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch, Vst::String128 name) override
    {
        return units->getProgramPitchName (listId, programIndex, midiPitch, name);
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return units->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override { return units->selectUnit (unitId); }
    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel, Vst::UnitID& unitId) override
    {
        return units->getUnitByBus (type, dir, busIndex, channel, unitId);
    }
    tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        return units->setUnitProgramData (listOrUnitId, programIndex, data);
    }

    //==============================================================================
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override { return connection->connect (other); }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override { return connection->disconnect (other); }
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return connection->notify (message); }

    uint32 PLUGIN_API getProcessContextRequirements() override { return contextRequirements->getProcessContextRequirements(); }

private:
    ~GuardedComponent() = default;

    void refuse (const juce::String& why)
    {
        const auto message = "The host's saved state could not be read: " + why + ". The song stays as it was.";
        if (processor != nullptr)
            processor->noteUnreadableState (message);
        else
            std::cerr << "Quaro Drum Machine: " << message << std::endl;
    }

    std::atomic<uint32> references { 1 };
    const IPtr<Vst::IComponent> inner;
    Vst::IAudioProcessor* const audio;
    Vst::IUnitInfo* const units;
    Vst::IConnectionPoint* const connection;
    Vst::IProcessContextRequirements* const contextRequirements;
    RI909Processor* const processor;
};

//==============================================================================
class GuardedFactory;
/** The factory hosts hold, made on the first GetPluginFactory(). */
GuardedFactory* guardedFactory = nullptr;

/** The framework's factory, making guarded components. Owned by the host
    (reference counted, like the framework's); the host's loading thread. */
class GuardedFactory final : public IPluginFactory3
{
public:
    /** Takes over the reference to factory. */
    explicit GuardedFactory (IPluginFactory* factory)
        : inner (factory, false),
          inner2 (borrow<IPluginFactory2> (*factory)),
          inner3 (borrow<IPluginFactory3> (*factory))
    {
        for (int32 i = 0; i < inner->countClasses(); ++i)
            if (PClassInfo info; inner->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                std::memcpy (componentClass, info.cid, sizeof (TUID));
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        using FUnknownPrivate::iidEqual;
        if (iidEqual (wanted, FUnknown::iid) || iidEqual (wanted, IPluginFactory::iid)
            || (inner2 != nullptr && iidEqual (wanted, IPluginFactory2::iid))
            || (inner3 != nullptr && iidEqual (wanted, IPluginFactory3::iid)))
            return answerWith (static_cast<IPluginFactory3*> (this), obj);

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
        {
            if (guardedFactory == this)
                guardedFactory = nullptr;
            delete this;
        }
        return left;
    }

    //==============================================================================
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }

    // The framework indexes its class list without a check.
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        return isClass (index) ? inner->getClassInfo (index, info) : kInvalidArgument;
    }
    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return isClass (index) && inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kInvalidArgument;
    }
    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return isClass (index) && inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kInvalidArgument;
    }
    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString wanted, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (cid == nullptr || wanted == nullptr || ! FUnknownPrivate::iidEqual (cid, componentClass))
            return inner->createInstance (cid, wanted, obj);

        *obj = nullptr;
        takeProcessorMadeOnThisThread(); // forget one made before
        Vst::IComponent* component = nullptr;
        const auto made = inner->createInstance (cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        auto* processor = takeProcessorMadeOnThisThread();

        if (made != kResultOk || component == nullptr)
            return made != kResultOk ? made : kNoInterface;

        const IPtr<GuardedComponent> guarded (new GuardedComponent (component, processor), false);
        return guarded->queryInterface (wanted, obj);
    }

private:
    ~GuardedFactory() = default;

    bool isClass (int32 index) { return index >= 0 && index < inner->countClasses(); }

    std::atomic<uint32> references { 1 };
    const IPtr<IPluginFactory> inner;
    IPluginFactory2* const inner2;
    IPluginFactory3* const inner3;
    TUID componentClass {};
};
} // namespace

//==============================================================================
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (guardedFactory != nullptr)
    {
        guardedFactory->addRef();
        return guardedFactory;
    }

    auto* framework = quaroFrameworkGetPluginFactory();
    if (framework == nullptr)
        return nullptr;

    guardedFactory = new GuardedFactory (framework);
    return guardedFactory;
}
