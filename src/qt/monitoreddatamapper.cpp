/*
 * Extends the toolkit's mapper: after each normal mapping, the notify signal of the widget's user
 * property is wired to viewModified.
 */
#include "qt/monitoreddatamapper.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QWidget>

MonitoredDataMapper::MonitoredDataMapper(QObject* parent) : QDataWidgetMapper(parent) {}

void MonitoredDataMapper::addMapping(QWidget* widget, int section)
{
    QDataWidgetMapper::addMapping(widget, section);
    addChangeMonitor(widget);
}

void MonitoredDataMapper::addMapping(QWidget* widget, int section, const QByteArray& propertyName)
{
    QDataWidgetMapper::addMapping(widget, section, propertyName);
    addChangeMonitor(widget);
}

void MonitoredDataMapper::addChangeMonitor(QWidget* widget)
{
    const QMetaProperty prop = widget->metaObject()->userProperty();
    const int signal = prop.notifySignalIndex();
    // Both ends are found at run time by index, and -1 means not found; the text here must match
    // the signal's declaration.
    const int method = metaObject()->indexOfMethod("viewModified()");
    if (signal != -1 && method != -1)
        QMetaObject::connect(widget, signal, this, method);
}
