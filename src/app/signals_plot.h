// Signals: a window that plots the signals picked from the loaded DBC files against time, live
// over the last seconds or over the whole capture or file, each on its own axis in one chart or
// each in its own chart stacked, scaled to the data. A signal's samples are reduced to each
// pixel column's lowest and highest before they reach the chart, so a million samples draw as
// fast as a thousand. The cursor reads every signal's value at its time.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <vector>

#include "session/session.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
class QVBoxLayout;

namespace tarv::app {

class SignalsWindow final : public QWidget {
  Q_OBJECT

 public:
  SignalsWindow(Session& session, QWidget* parent = nullptr);
  ~SignalsWindow() override;

  // Reads what arrived and draws; ten times a second while the window is shown.
  void Redraw();
  // Ticks a signal in the tree; false when no loaded message has it.
  bool Pick(const QString& message, const QString& signal);
  QTreeWidget* Tree() const { return tree_; }
  QLineEdit* Search() const { return search_; }
  std::vector<QChartView*> Views() const;
  // What the cursor line reads at `seconds` after the first frame.
  void ShowCursorAt(double seconds);
  QLabel* Cursor() const { return cursor_; }
  QComboBox* Layout() const { return layout_; }
  QCheckBox* WholeCapture() const { return whole_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Trace;
  void RebuildTree();
  void ApplySearch();
  void RebuildCharts();
  QChart* NewChart();

  Session& session_;
  std::shared_ptr<const DbcDecoder> decoder_;
  std::uint64_t generation_ = ~std::uint64_t{0};
  QTreeWidget* tree_;
  QLineEdit* search_;
  QComboBox* layout_;
  QCheckBox* whole_;
  QSpinBox* seconds_;
  QLabel* cursor_;
  QLabel* hint_;
  QWidget* charts_;
  QVBoxLayout* chartsLayout_;
  std::vector<std::unique_ptr<Trace>> traces_;
  std::vector<QChartView*> views_;
  QTimer timer_;
};

}  // namespace tarv::app
