// A widget mapper that reports every user edit of a widget it maps, through
// the change signal of the widget's user property.
#ifndef QUILLMARK_QT_MONITOREDDATAMAPPER_H
#define QUILLMARK_QT_MONITOREDDATAMAPPER_H

#include <QDataWidgetMapper>

class QByteArray;
class QWidget;

class MonitoredDataMapper : public QDataWidgetMapper
{
    Q_OBJECT

public:
    explicit MonitoredDataMapper(QObject* parent = nullptr);

    void addMapping(QWidget* widget, int section);
    void addMapping(QWidget* widget, int section, const QByteArray& propertyName);

private:
    // A widget without a user property, or whose user property has no
    // change signal, stays mapped but unmonitored.
    void addChangeMonitor(QWidget* widget);

Q_SIGNALS:
    void viewModified();
};

#endif
