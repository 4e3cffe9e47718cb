#pragma once

#include "services/link/velmora_connection_service.h"
#include "services/web_transfer/mhd_loop_server.h"
#include "state/ports/app_state_services.h"
#include "utils/descriptor_caps.h"

// The program's three LAN services on their standard ports, on the machine's interfaces, their
// socket caps sized to the process's limit of open files.
AppStateServices realLanServices();

// The link service's and the browser server's caps for these descriptor caps.
VelmoraConnectionService::Options linkOptions(const DescriptorCaps& caps);
MhdLoopServer::Limits webLimits(const DescriptorCaps& caps);
