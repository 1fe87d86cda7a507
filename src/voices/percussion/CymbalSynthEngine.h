#pragma once

#include <vector>

/** The operations of an impulse-excited cymbal: an excitation played from
    recorded impulses, a bank of resonators with a gain law, and a tone filter.

    Implemented by ModalHiHat1Voice on itself; audio thread only, like the
    voice's render. Deliberately without a virtual destructor: nothing owns a
    voice through this interface.
*/
class CymbalSynthEngine
{
public:
    /** The next excitation sample. */
    virtual float renderExcitation() noexcept = 0;

    /** Restarts every impulse from its first frame with its envelope's attack. */
    virtual void triggerExcitation() noexcept = 0;

    virtual int getNumResonators() const noexcept = 0;

    /** Resonator index's output for the input, plus the offset; 0 for an unknown index. */
    virtual float processResonator (int index, float offset, float input) noexcept = 0;

    /** Resonator index's gain; 0 for an unknown index. */
    virtual float getResonatorGain (int index) const noexcept = 0;

    /** Clears and retunes the resonators. */
    virtual void initResonators() noexcept = 0;

    /** One sample through the tone filter. */
    virtual float processFilter (float input) noexcept = 0;

    /** Clears the tone filter and sets it to the unmodulated tone. */
    virtual void initFilter() noexcept = 0;

    virtual std::vector<int> getIndexList() const   { return { 0, 1, 2 }; }

protected:
    CymbalSynthEngine() = default;
    ~CymbalSynthEngine() = default;
    CymbalSynthEngine (const CymbalSynthEngine&) = default;
    CymbalSynthEngine& operator= (const CymbalSynthEngine&) = default;
};
