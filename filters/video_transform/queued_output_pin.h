// QueuedOutputPin moved to the base classes, where every filter with a queued output finds it.
#pragma once
#include "baseclasses/queued_output_pin.h"
