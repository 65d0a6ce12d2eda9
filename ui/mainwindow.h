#ifndef ZIV_UI_MAINWINDOW_H
#define ZIV_UI_MAINWINDOW_H

#include "jobs/flashinfo.h"
#include "jobs/worker.h"
#include "ui/dialogdoaction.h"
#include "ui/modeldatabuffer.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>

class Ui_CMainWindow;

// The program's window: the chosen port and chip, the data buffer with its
// table and digests, the data files and the settings file. Every chip action
// starts from here, after the checks it needs.
class CMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CMainWindow(QWidget* parent = nullptr);
    ~CMainWindow() override;

public slots:
    void handleConfigCommResult(QString aPortName);
    void handleProgrammerInfo(TProgrammerInfo aInfo);
    void handleSelectDeviceResult(const TFlashInfo* aResult);
    void handleDataReady(const unsigned char* aData, unsigned long aDataSize);

private slots:
    void on_buttonOpenFile_clicked();
    void on_scrollDataBuffer_valueChanged(int value);
    void on_buttonClearBuffer_clicked();
    void on_ActionOpen_triggered();
    void on_buttonConfigComm_clicked();
    void on_ActionAbout_triggered();
    void on_buttonSelectDevice_clicked();
    void on_buttonRead_clicked();
    void on_buttonWrite_clicked();
    void on_buttonVerify_clicked();
    void on_buttonErase_clicked();
    void on_buttonDetect_clicked();
    void on_buttonSaveBuffer_clicked();
    void on_actionSave_as_triggered();
    void on_buttonProgrammerInfo_clicked();

private:
    void clearDataBuffer();
    void doAction(TDialogAction aAction, const unsigned char* aData, uint32_t aDataSize);
    void saveSettings();
    void loadSettings();
    void openFile();
    void saveFile();

    // Size, digest and scroll range of a buffer that was just filled.
    void showBufferContents();
    void showDevice();
    void showCritical(const QString& aText);
    void showWarning(const QString& aText);
    QString startLocation() const;

    QString iCommPort;
    QString iSettingsPort;
    Ui_CMainWindow* ui;
    CModelDataBuffer iDataBuffer;
    const TFlashInfo* iDevice;
    TProgrammerInfo iProgrammerInfo;
    QString iLastPath;
};

#endif
