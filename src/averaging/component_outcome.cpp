/*
 * Maps a component's media conditions and the run's averaging settings to one ComponentOutcome. A
 * remaining PEC sample is settled first, a PMC sample next, then a fully anisotropic medium, and
 * only then the dielectric and metal settings. Whenever any dielectric or metal setting asks for
 * averaging, the choice goes through averaging_entry. The helpers are pure functions of their two
 * arguments.
 */
#include "averaging/component_outcome.h"

namespace {

using Method = AveragingMethod;

// Entry into averaging proper: only two media can be averaged, a conductor among them is
// staircased heuristically when its setting asks for that, and magnetic components are never
// averaged.
ComponentOutcome averaging_entry(const SubpixelMethodSettings& s, const ComponentConditions& c) {
    // distinct_media counts up to 3, so a 3 means three or more media, and those keep the medium
    // at the component's own position.
    if (c.distinct_media != 2) return ComponentOutcome::PlainStaircase;
    if (c.pec)
        return s.pec == Method::HeuristicPECStaircasing ? ComponentOutcome::HeuristicPecStaircase
                                                        : ComponentOutcome::Error;
    if (c.pmc)
        return s.pmc == Method::HeuristicPECStaircasing ? ComponentOutcome::HeuristicPmcStaircase
                                                        : ComponentOutcome::Error;
    // Reached only when no conductor sample remains, so a magnetic component between two ordinary
    // media cannot be averaged.
    if (c.magnetic) return ComponentOutcome::Error;
    return ComponentOutcome::Averaging;
}

// A perfect electric conductor under heuristic staircasing.
ComponentOutcome heuristic_pec(const SubpixelMethodSettings& s, const ComponentConditions& c) {
    if (c.fully_anisotropic) return ComponentOutcome::StaircaseWithConductors;
    if (c.pmc && s.pmc == Method::Staircasing) return ComponentOutcome::StaircaseWithConductors;
    // Only a PMC setting of staircasing or the heuristic can sit beside a heuristic PEC; any other
    // setting is refused.
    if (c.pmc && s.pmc != Method::HeuristicPECStaircasing) return ComponentOutcome::Error;
    if (s.dielectric == Method::Staircasing &&
        (s.metal != Method::Staircasing || s.lossy_metal != Method::Staircasing))
        return averaging_entry(s, c);
    if (c.distinct_media == 2) return ComponentOutcome::HeuristicPecStaircase;
    return ComponentOutcome::PlainStaircase;
}

}  // namespace

ComponentOutcome select_component_outcome(const SubpixelMethodSettings& s, const ComponentConditions& c) {
    if (c.pec) {
        if (s.pec == Method::HeuristicPECStaircasing) return heuristic_pec(s, c);
        // The remaining cases pair a PEC with a setting that cannot treat it, and they end in
        // Error.
        if (s.pec == Method::Staircasing || c.fully_anisotropic) return ComponentOutcome::StaircaseWithConductors;
        if (c.pmc && s.pmc == Method::Staircasing) return ComponentOutcome::StaircaseWithConductors;
        return ComponentOutcome::Error;
    }
    if (c.pmc && s.pmc == Method::Staircasing) return ComponentOutcome::StaircaseWithConductors;
    // From here on a PMC, if present, is under heuristic staircasing.
    if (c.pmc && s.pmc != Method::HeuristicPECStaircasing) return ComponentOutcome::Error;
    if (c.fully_anisotropic) return ComponentOutcome::FullyAnisotropicStaircase;
    if (s.dielectric != Method::Staircasing || s.metal != Method::Staircasing ||
        s.lossy_metal != Method::Staircasing)
        return averaging_entry(s, c);
    // Here every dielectric and metal setting is staircasing, so only a two-media PMC is treated
    // heuristically.
    if (c.pmc && c.distinct_media == 2) return ComponentOutcome::HeuristicPmcStaircase;
    return ComponentOutcome::PlainStaircase;
}
