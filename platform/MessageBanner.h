#pragma once
// The rule of a transient message shown where the user is looking (a banner over the front
// window): `show` puts a message up, or puts it up again and restarts its time when it is
// already there; it goes away at the next `dismiss` (the next success, or the user's click) or
// on its own `displayMs` after it was last shown. Views only draw `text` while `visible`.
//
// Threads: main thread only. Ownership: owned by the model that reports the messages; views
// bind to it and never outlive it.

#include <QObject>
#include <QString>
#include <QTimer>

namespace rillow {

class MessageBanner : public QObject {
    Q_OBJECT
    // The last message shown; kept while the banner fades out.
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)

public:
    static constexpr int kDisplayMs = 6000;

    explicit MessageBanner(int displayMs = kDisplayMs, QObject* parent = nullptr);

    const QString& text() const { return text_; }
    bool isVisible() const { return visible_; }

    void show(const QString& text);
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void textChanged();
    void visibleChanged();
    // Every `show`, also of the message already up (views may draw attention to it again).
    void shown();

private:
    void setVisible(bool visible);

    QString text_;
    bool visible_ = false;
    QTimer expiry_;
};

}  // namespace rillow
