// Bus statistics: a dock with the totals of the capture under way or the file opened, its
// frame rate and bus load, and a strip chart of both over the last ten minutes.
#pragma once

#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QTimer>
#include <map>

#include "session/session.h"

class QChartView;
class QFormLayout;
class QLineSeries;
class QValueAxis;

namespace tarv::app {

class BusStatisticsDock final : public QDockWidget {
  Q_OBJECT

 public:
  BusStatisticsDock(Session& session, QWidget* parent = nullptr);
  // One snapshot into the figures and the chart; runs ten times a second while shown.
  void Refresh();
  // The baud rate the load is measured against, in bits a second; 0 when it is not known.
  std::uint32_t Baud() const;
  QLabel* Figure(const QString& name) const { return figures_.at(name); }
  QComboBox* BaudChoice() const { return baud_; }
  QLineSeries* RateSeries() const { return rate_; }
  QLineSeries* LoadSeries() const { return load_; }

 private:
  void AddFigure(QFormLayout* form, const QString& name);

  Session& session_;
  std::map<QString, QLabel*> figures_;
  QComboBox* baud_;
  QChartView* chart_;
  QLineSeries *rate_, *load_;
  QValueAxis *time_, *rateAxis_, *loadAxis_;
  QTimer timer_;
  std::uint64_t historyShown_ = ~std::uint64_t{0};  // the chart's newest second
};

}  // namespace tarv::app
