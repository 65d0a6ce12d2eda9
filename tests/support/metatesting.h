#ifndef ZIV_TESTS_METATESTING_H
#define ZIV_TESTS_METATESTING_H

// A table of signals and slots checked through the meta-object system, so that
// a type drifting to a convertible one is caught where a connect would still compile.

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTest>

namespace ziv_test {

// Columns of a method table: normalised signature, QMetaMethod::MethodType and
// QMetaMethod::Access, what a caller connecting or invoking by name relies on.
inline void addMetaMethodColumns()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("access");
}

// Checks the current row: the class itself declares the method, with that kind and access.
inline void checkMetaMethod(const QMetaObject& aMeta)
{
    QFETCH(QByteArray, signature);
    QFETCH(int, type);
    QFETCH(int, access);

    const int index = aMeta.indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData());
    QVERIFY2(index >= aMeta.methodOffset(), signature.constData());
    const QMetaMethod method = aMeta.method(index);
    QCOMPARE(int(method.methodType()), type);
    QCOMPARE(int(method.access()), access);
}

} // namespace ziv_test

#endif
