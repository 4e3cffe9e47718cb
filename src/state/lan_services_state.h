#pragma once

// Whether the link server and discovery are up: not yet started, both started, or a start failed.
enum class LanServicesState { starting, running, failed };
