#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "state/settings/receive_save_locations.h"
#include "utils/user_folders.h"

class SettingsStore;

// Where received files go: the folders the user chose (kept in the settings) and the default
// "Parlio" folders in the user's own folders. Defaults are computed on each use and never created here.
class ReceiveFolders final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReceiveFolders)

public:
    static constexpr const char* kAppFolderName = "Parlio";
    static constexpr const char* kReceiveOwner = "receive"; // owner names of the managed roots
    static constexpr const char* kImportOwner = "import";
    // Folders that received files before: every receive folder kept in the settings, any used
    // earlier in this run, and those holding files the history's incoming messages name.
    static constexpr const char* kFormerReceiveOwner = "formerReceive";
    // Former folders of this run and of the history; a history naming more folders than this
    // keeps the first ones.
    static constexpr int kMaxFormerFolders = 1024;

    // Opens the host's folder picker at a start folder; none when nothing was picked.
    using FolderPicker = std::function<QCoro::Task<std::optional<SelectedTransferFile>>(std::optional<QString>)>;
    // Hands the folders deletes may reach into to the one containment check, per owner.
    using RootsSink = std::function<void(const QString& owner, const QStringList& roots)>;

    struct Options {
        // The user's downloads, pictures and videos folders. None: the temporary folder holds
        // the default receive folder.
        std::optional<UserFolders> userFolders;
        FolderPicker pickFolder;
        RootsSink registerRoots;
        std::function<void()> refreshStorageStats; // awaited by nothing; storage figures follow
    };

    ReceiveFolders(SettingsStore& settings, Options options, QObject* parent = nullptr);

    QString defaultReceivedFilesDirectory() const;
    QString imageImportDirectory() const;
    QString videoImportDirectory() const;
    QString defaultDirectoryForCategory(ReceiveSaveCategory category) const;
    // The common folder, else the default receive folder.
    QString receivedFilesDirectory() const;
    QString receivedFilesDirectoryForCategory(ReceiveSaveCategory category) const;
    QString receivedFilesDirectoryForKind(TransferKind kind) const;

    QString receivedFilesLocationLabel() const { return receivedFilesDirectory(); }
    QString receivedFilesLocationLabelForCategory(ReceiveSaveCategory category) const;

    // True when a folder was picked and stored. A picker failure is thrown before anything changed.
    QCoro::Task<bool> chooseCommonReceiveLocation();
    QCoro::Task<bool> chooseReceiveLocationFor(ReceiveSaveCategory category);
    QCoro::Task<void> resetCommonReceiveLocation();
    QCoro::Task<void> resetReceiveLocationFor(ReceiveSaveCategory category);

    // Every receive folder (chosen or default) and both import folders, to the containment check,
    // and every folder that was one before: files received there stay the program's files. Once
    // the settings were read, each receive folder is kept in them for good.
    void registerRoots();
    // The settings file was read (or found missing): from now on the folders used are kept in it.
    void settingsLoaded();
    // The folders holding these received files (taken from the history at load) stay managed
    // too, when each is a real folder strictly inside the user's home, reached without a
    // symbolic link below it.
    void rememberReceivedFiles(const QStringList& paths);
    // The same in two steps, the first on any thread (it reads the file system): the folders of
    // these paths that may be kept under `home` (at most twice the cap, in order), then keeping them.
    static QStringList ownFoldersOf(const QString& home, const QStringList& paths);
    void rememberOwnFolders(const QStringList& folders);
    // The home the folders of received files must lie in; empty: none is kept.
    QString userHome() const { return m_options.userFolders ? m_options.userFolders->home : QString(); }

signals:
    void changed();

private:
    QCoro::Task<void> store(ReceiveSaveLocations locations, std::optional<SelectedTransferFile> picked,
                            std::optional<QString> previousPath);
    // The picked folder with its links resolved, once: the folder that is managed from now on
    // stays the same even when a link above it is later pointed elsewhere.
    static SelectedTransferFile resolvedPick(SelectedTransferFile picked);

    SettingsStore& m_settings;
    Options m_options;
    QStringList m_formerFolders;
    bool m_settingsLoaded = false;
};
