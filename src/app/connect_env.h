#pragma once
// What a connect works on, from this run's state and configuration: the connect
// command and the connect made at start share it.
#include "app/context.h"
#include "tunnel/controller.h"

namespace velkor::app {

tunnel::ConnectEnv connect_env(Context& ctx);

}  // namespace velkor::app
