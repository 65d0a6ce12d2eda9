#ifndef ZIV_TESTS_METATESTING_H
#define ZIV_TESTS_METATESTING_H

// A table of signals and slots checked through the meta-object system, so that
// a type drifting to a convertible one is caught where a connect would still compile.

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTest>

namespace ziv_test {

// Columns of a method table: normalised signature, QMetaMethod::MethodType,
// QMetaMethod::Access and the parameter names joined by commas.
inline void addMetaMethodColumns()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("access");
    QTest::addColumn<QByteArray>("names");
}

// Checks the current row: the class itself declares the method, with that kind, access and names.
inline void checkMetaMethod(const QMetaObject& aMeta)
{
    QFETCH(QByteArray, signature);
    QFETCH(int, type);
    QFETCH(int, access);
    QFETCH(QByteArray, names);

    const int index = aMeta.indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData());
    QVERIFY2(index >= aMeta.methodOffset(), signature.constData());
    const QMetaMethod method = aMeta.method(index);
    QCOMPARE(int(method.methodType()), type);
    QCOMPARE(int(method.access()), access);
    QCOMPARE(method.parameterNames().join(','), names);
}

} // namespace ziv_test

#endif
