#pragma once

#include "BaseProcessorStereo.h"
#include "BiquadSection.h"
#include "parameters/catalogue/EQParameterDefinitionsClass.h"

/** The four-band equaliser of every track and of the master track: band 1
    low shelf, low cut or notch; bands 2 and 3 bell or notch; band 4 high
    shelf, high cut or notch. Frequency glides on a log scale over 30 ms, gain
    and Q over 5 ms, and coefficients change at most once per block and band.

    Owned by its track; process() runs on the rendering thread. Designs are
    guarded (gain floor, frequency below Nyquist, Q range), so no setting can
    produce NaN.
*/
class EQProcessor : public BaseProcessorStereo<EQParameterDefinitionsClass>
{
public:
    static constexpr int numBands = 4;

    /** Type codes of a band's design. */
    enum TypeCode { bell = 0, lowShelf = 1, highShelf = 2, highPass = 3, lowPass = 4, notch = 5 };

    struct EQBand
    {
        int type = bell;
        float frequency = 1000.0f;
        float gainDb = 0.0f;
        float q = 0.707f;
        BiquadSection leftFilter, rightFilter;
        ParameterSmoother frequencyRamp, gainRamp, qRamp;
        std::size_t typePosition = 0, frequencyPosition = 0, gainPosition = 0, qPosition = 0;
    };

    EQProcessor();

    //==============================================================================
    void reset() noexcept override;
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    void setSampleRate (double rate) override;
    bool isAtRest (int numSamples) const noexcept override;
    void settleAtRest() noexcept override;

    /** Designs the band's sections for the values; nothing before the first rate. */
    void updateBand (EQBand& band, float frequency, float gainDb, float q) noexcept;

    /** The type code a band's choice value selects. */
    static int typeCodeFor (int bandIndex, float typeValue) noexcept;

    const EQBand& getBand (int index) const noexcept   { return bands[(size_t) index]; }

private:
    std::array<EQBand, numBands> bands;
    float designSampleRate = 0.0f;
    bool positionsResolved = false;
};
