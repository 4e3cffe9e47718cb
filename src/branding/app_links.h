#pragma once

#include <QString>

// Every outside address the interface opens. They point at a reserved placeholder domain; a
// distributor sets the real ones here (see README, "Links").
namespace AppLinks {

// The maker's website; the pages below are paths on it.
inline const QString kWebsite = QStringLiteral("https://parlio.example/");
inline const QString kPrivacyPolicy = QStringLiteral("https://parlio.example/privacy.html");
inline const QString kTermsOfUse = QStringLiteral("https://parlio.example/terms.html");
inline const QString kTechnicalSupport = QStringLiteral("https://parlio.example/support.html");

// The product's store page, opened to write a review.
inline const QString kStoreReview = QStringLiteral("https://parlio.example/apps/parlio?action=write-review");

// The community's four outside services.
inline const QString kTelegramGroup = QStringLiteral("https://parlio.example/community/telegram");
inline const QString kWhatsAppGroup = QStringLiteral("https://parlio.example/community/whatsapp");
inline const QString kRedditCommunity = QStringLiteral("https://parlio.example/community/reddit");
inline const QString kDiscordChannel = QStringLiteral("https://parlio.example/community/discord");

// Store pages of the maker's two other apps.
inline const QString kTarvellStorePage = QStringLiteral("https://parlio.example/apps/tarvell");
inline const QString kPelloryStorePage = QStringLiteral("https://parlio.example/apps/pellory");

} // namespace AppLinks
