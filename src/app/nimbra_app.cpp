#include "app/nimbra_app.h"

#include <QLabel>
#include <QVBoxLayout>

NimbraApp::NimbraApp(BinaryMessenger& messenger, QWidget* parent) : QWidget(parent), m_messenger(messenger) {
    setObjectName(QStringLiteral("NimbraApp"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Parlio"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

NimbraApp::~NimbraApp() = default;
