#pragma once

#include "state/ports/app_state_services.h"

// The program's three LAN services on their standard ports, on the machine's interfaces.
AppStateServices realLanServices();
