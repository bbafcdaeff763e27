#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vontu {

class ApiCancelToken;

// The state of one file's page: remote (a download button), downloading (progress and cancel) or
// local (preview, save, open). Operations that end after the page closed still leave their files
// (a download still lands in the documents folder) but change and report nothing.
class FileDetailController final : public QObject {
    Q_OBJECT
public:
    enum class Area { remote, downloading, local };

    // url: a web address, or the path of a local file (which opens in the local state).
    FileDetailController(QString url, QString name, qint64 size, std::optional<QVariantMap> encrypted,
                         QObject* parent = nullptr);
    ~FileDetailController() override;

    QString url() const { return _url; }
    QString name() const { return _name; }
    qint64 size() const { return _size; }
    bool isEncrypted() const { return _encrypted.has_value(); }

    Area area() const;
    bool downloading() const { return _downloading; }
    bool saving() const { return _saving; }
    double progress() const { return _progress; }
    std::optional<QString> localPath() const { return _localPath; }
    // progress × 100 with one decimal and "%".
    QString percentText() const;
    bool offersPdfPreview() const;

    // Run once when the page opens.
    void checkDownloaded();
    QCoro::Task<> downloadAndDecrypt();
    void cancelDownload();
    QCoro::Task<> saveToDownloads();
    void openWithSystem() const;

signals:
    void changed();
    void toastRequested(const QString& text, bool error);

private:
    void setProgress(double progress);

    QString _url;
    QString _name;
    qint64 _size = 0;
    std::optional<QVariantMap> _encrypted;
    bool _downloading = false;
    bool _saving = false;
    double _progress = 0;
    std::optional<QString> _localPath;
    std::shared_ptr<ApiCancelToken> _cancelToken;
};

}  // namespace vontu
