// The timeline window's signal plot: one signal of the loaded DBC files over the whole timeline,
// its lowest and highest value in each pixel column (read from the files in the background), and
// a click on it goes to that time in the table.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "timeline/timeline_signal.h"

class QChartView;
class QComboBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QTimer;

namespace tarv::app {

class TimelinePlot final : public QWidget {
  Q_OBJECT

 public:
  using DecoderSource = std::function<std::shared_ptr<const DbcDecoder>()>;
  TimelinePlot(Timeline& timeline, DecoderSource decoder, QWidget* parent = nullptr);
  ~TimelinePlot() override;

  // Lists the loaded DBC files' signals again (they may have changed).
  void Refresh();
  // Plots "Message.Signal"; false when no loaded message has it.
  bool Plot(const QString& name);
  bool Busy() const { return signal_ != nullptr && !signal_->Done(); }
  // Takes on a finished scan (the window's timer calls it).
  void Poll();
  QLineSeries* Series() const { return series_; }
  QString StatusText() const;

 signals:
  // The plot was clicked at a time, in the timeline's own kind of time.
  void TimeChosen(Timeline::Time time);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Draw();
  Timeline& timeline_;
  DecoderSource decoderSource_;
  std::shared_ptr<const DbcDecoder> decoder_;
  std::unique_ptr<TimelineSignal> signal_;
  QComboBox* choice_;
  QPushButton* plot_;
  QLabel* status_;
  QChartView* view_;
  QLineSeries* series_ = nullptr;
  bool drawn_ = true;
};

}  // namespace tarv::app
