// The report tests' stand-in is the maker service's.
#pragma once

#include "web/testing/maker_service_stub.h"
