#include "tools/ra-sim/simulator.h"

namespace rasim {

void AddAllRoutes(Simulator& sim) {
  AddSettingsRoutes(sim);
  AddDatadogRoutes(sim);
}

}  // namespace rasim
