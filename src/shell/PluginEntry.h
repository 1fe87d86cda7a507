#pragma once

class RI909Processor;

/** The thread that made a plug-in instance. The processor createPluginFilter()
    made last on this thread, once: null when it made none since the last call.
    The VST3 entry takes it right after the framework made a component, so it
    can tell that processor about a state it refused before the framework saw it. */
RI909Processor* takeProcessorMadeOnThisThread() noexcept;
