#pragma once
// The loopback guard lives in platform, where the HTTP session applies it to every address and
// every redirect hop; search's clients also ask it before building a request.

#include "platform/NetworkGuard.h"
