#pragma once

// The brightness the interface is drawn in.
enum class AppBrightness { light, dark };
