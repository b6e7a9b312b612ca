// SPDX-License-Identifier: MIT
// A Qt generic plugin that the start-up benchmark loads into the program it
// measures (QT_QPA_GENERIC_PLUGINS=hofprobe), so the program itself stays
// as it is built. When the first window has been exposed and painted and the
// event loop has nothing left to do, it writes the monotonic clock and the
// peak resident memory to the file HOF_PROBE_OUT and ends the event loop.
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

namespace {

class Watcher : public QObject {
 public:
  Watcher() { QCoreApplication::instance()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isExposed()) {
        seen_ = true;
        // Runs once the expose and its paint are done and the events that
        // they posted are handled.
        QTimer::singleShot(0, this, &Watcher::report);
      }
    }
    return false;
  }

 private:
  void report() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (const char* out = std::getenv("HOF_PROBE_OUT")) {
      if (FILE* f = std::fopen(out, "w")) {
        std::fprintf(f, "%lld %ld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                     usage.ru_maxrss);
        std::fclose(f);
      }
    }
    QCoreApplication::quit();
  }

  bool seen_ = false;
};

}  // namespace

class StartupProbe : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")

 public:
  QObject* create(const QString&, const QString&) override { return new Watcher; }
};

#include "probe.moc"
