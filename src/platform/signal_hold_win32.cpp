// Windows: nothing is held yet.
#include "platform/signal_hold.h"

SignalHold::SignalHold() = default;

SignalHold::~SignalHold() = default;
