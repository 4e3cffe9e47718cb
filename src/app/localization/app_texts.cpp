#include "app/localization/app_texts.h"

#include <QHash>

namespace {

// The frame's own texts, English and Simplified Chinese, until the full table is wired in.
const QHash<QString, QHash<QString, QString>>& builtInTable() {
    static const QHash<QString, QHash<QString, QString>> table{
        {QStringLiteral("en"),
         {
             {QStringLiteral("ok"), QStringLiteral("OK")},
             {QStringLiteral("cancel"), QStringLiteral("Cancel")},
             {QStringLiteral("linkUnavailable"), QStringLiteral("Unable to open the link")},
             {QStringLiteral("themeSystem"), QStringLiteral("System")},
             {QStringLiteral("themeLight"), QStringLiteral("Light")},
             {QStringLiteral("themeDark"), QStringLiteral("Dark")},
             {QStringLiteral("images"), QStringLiteral("Images")},
             {QStringLiteral("defaultSignature"),
              QStringLiteral("Explore peak transfer speed and connect without limits.")},
             {QStringLiteral("transferDiagnosticsCopied"),
              QStringLiteral("Diagnostics copied. Paste to the developer — also copy from the other device")},
             {QStringLiteral("transferDiagnosticsUnlocked"),
              QStringLiteral("Diagnostics enabled. Failed transfers now show Copy diagnostics")},
             {QStringLiteral("transferDiagnosticsLocked"), QStringLiteral("Diagnostics disabled")},
         }},
        {QStringLiteral("zh-Hans"),
         {
             {QStringLiteral("ok"), QStringLiteral("知道了")},
             {QStringLiteral("cancel"), QStringLiteral("取消")},
             {QStringLiteral("linkUnavailable"), QStringLiteral("无法打开链接")},
             {QStringLiteral("themeSystem"), QStringLiteral("跟随系统")},
             {QStringLiteral("themeLight"), QStringLiteral("浅色")},
             {QStringLiteral("themeDark"), QStringLiteral("深色")},
             {QStringLiteral("images"), QStringLiteral("图片")},
             {QStringLiteral("defaultSignature"), QStringLiteral("探索极致传输速度，连接无限可能。")},
             {QStringLiteral("transferDiagnosticsCopied"),
              QStringLiteral("诊断信息已复制。请发给开发者——也请复制另一台设备上的诊断信息")},
             {QStringLiteral("transferDiagnosticsUnlocked"),
              QStringLiteral("诊断已开启。失败的传输现在会显示“复制诊断信息”")},
             {QStringLiteral("transferDiagnosticsLocked"), QStringLiteral("诊断已关闭")},
         }},
    };
    return table;
}

QString builtInLookup(const QString& languageCode, const QString& key) {
    const auto& table = builtInTable();
    QString text = table.value(languageCode).value(key);
    if (text.isNull()) {
        text = table.value(QStringLiteral("en")).value(key, key);
    }
    // The product's earlier names never reach the screen.
    text.replace(QLatin1String("Velmora"), QLatin1String("Parlio"));
    text.replace(QLatin1String("Drosset"), QLatin1String("Parlio"));
    return text;
}

QStringList builtInKeys() {
    return builtInTable().value(QStringLiteral("en")).keys();
}

AppTexts::Lookup& lookupSlot() {
    static AppTexts::Lookup slot = builtInLookup;
    return slot;
}

AppTexts::KeyList& keysSlot() {
    static AppTexts::KeyList slot = builtInKeys;
    return slot;
}

} // namespace

void AppTexts::setLookup(Lookup lookup, KeyList keys) {
    lookupSlot() = lookup ? std::move(lookup) : Lookup(builtInLookup);
    keysSlot() = keys ? std::move(keys) : KeyList(builtInKeys);
}

QString AppTexts::lookup(const QString& languageCode, const QString& key) {
    return lookupSlot()(languageCode, key);
}

QStringList AppTexts::keys() {
    return keysSlot()();
}

AppTexts::AppTexts(QObject* parent) : QObject(parent), m_languageCode(QStringLiteral("zh-Hans")) {
    refreshStrings();
}

void AppTexts::setLanguageCode(const QString& languageCode) {
    if (languageCode == m_languageCode) {
        return;
    }
    m_languageCode = languageCode;
    refreshStrings();
    emit languageChanged();
}

void AppTexts::refreshStrings() {
    for (const QString& key : keys()) {
        m_strings.insert(key, lookup(m_languageCode, key));
    }
}

QString AppTexts::filled(const QString& key, const QList<std::pair<QString, QString>>& values) const {
    // One pass over the looked-up text: a value that itself holds a placeholder stays as it is.
    const QString source = t(key);
    QString out;
    out.reserve(source.size());
    qsizetype i = 0;
    while (i < source.size()) {
        bool replaced = false;
        if (source.at(i) == QLatin1Char('{')) {
            for (const auto& [name, value] : values) {
                const QString token = QLatin1Char('{') + name + QLatin1Char('}');
                if (QStringView(source).mid(i).startsWith(token)) {
                    out += value;
                    i += token.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += source.at(i);
            ++i;
        }
    }
    return out;
}

QString AppTexts::fileSendFailed(const QString& name) const {
    return filled(QStringLiteral("fileSendFailed"), {{QStringLiteral("name"), name}});
}
QString AppTexts::savedTo(const QString& location) const {
    return filled(QStringLiteral("savedTo"), {{QStringLiteral("location"), location}});
}
QString AppTexts::saveAfterReceive(const QString& location) const {
    return filled(QStringLiteral("saveAfterReceive"), {{QStringLiteral("location"), location}});
}
QString AppTexts::fromPeer(const QString& peer) const {
    return filled(QStringLiteral("fromPeer"), {{QStringLiteral("peer"), peer}});
}
QString AppTexts::sentTo(const QString& peer) const {
    return filled(QStringLiteral("sentTo"), {{QStringLiteral("peer"), peer}});
}
QString AppTexts::minutesAgo(qint64 value) const {
    return filled(QStringLiteral("minutesAgo"), {{QStringLiteral("value"), QString::number(value)}});
}
QString AppTexts::hoursAgo(qint64 value) const {
    return filled(QStringLiteral("hoursAgo"), {{QStringLiteral("value"), QString::number(value)}});
}
QString AppTexts::daysAgo(qint64 value) const {
    return filled(QStringLiteral("daysAgo"), {{QStringLiteral("value"), QString::number(value)}});
}
QString AppTexts::transferFileSummary(qint64 completed, qint64 failed, qint64 total) const {
    return filled(QStringLiteral("transferFileSummary"), {{QStringLiteral("completed"), QString::number(completed)},
                                                          {QStringLiteral("failed"), QString::number(failed)},
                                                          {QStringLiteral("total"), QString::number(total)}});
}
