// The work a service runs: started once when the service starts, stopped when it is asked to stop.
#pragma once

#include "common/base/context.h"
#include "common/base/error.h"

namespace svcmgr {

class Task {
 public:
  virtual ~Task() = default;
  // Runs the work; returns when start-up fails (with the error) or after Stop.
  virtual base::Status Start() = 0;
  // Ends the work; `ctx` carries the time the caller grants it. Called on another thread than
  // Start, possibly while Start is still starting up.
  virtual base::Status Stop(const base::Context& ctx) = 0;
};

}  // namespace svcmgr
