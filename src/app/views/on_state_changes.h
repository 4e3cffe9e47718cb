#pragma once

#include <QObject>
#include <utility>

#include "state/app_state.h"
#include "state/changes/change_bus.h"

// Runs `step` (in `receiver`'s context) whenever the state announces a change among `wanted`.
template <typename Step> void onStateChanges(AppState& state, QObject* receiver, StateChanges wanted, Step step) {
    QObject::connect(&state.changeBus(), &ChangeBus::changes, receiver,
                     [wanted, step = std::move(step)](StateChanges what) {
                         if (what & wanted) {
                             step();
                         }
                     });
}
