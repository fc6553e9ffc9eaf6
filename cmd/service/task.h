// The agent task's type as the entry hands it to the service host. Its start-up and shutdown of
// the service's components are not written yet: for now Start only waits until Stop is called.
#pragma once

#include <condition_variable>
#include <mutex>

#include "internal/svcmgr/task.h"

namespace service {

class task : public svcmgr::Task {
 public:
  // Returns no error once Stop has been called.
  base::Status Start() override;
  // Lets Start return; returns no error.
  base::Status Stop(const base::Context& ctx) override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace service
