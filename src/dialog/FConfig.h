// The configuration dialog: a still preview of the scene that animates on request, the speed
// slider, the music switch, and OK to store both in the settings file.
#pragma once

#include "MyRXSlider.h"
#include "uBackgroundWork.h"
#include "uDialogWindow.h"
#include "uMediaPlayer.h"
#include "uMyButton2.h"
#include "uODProject.h"
#include "uStdCtrls.h"
#include "uWaveGenerator.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace od {

// The project file that the start extracted into the temporary folder.
inline constexpr const char* ExtractedProjectName = "~odgodp.tmp";
inline constexpr const char* ConfigCaption = "Configuration";

class TfmCOnfig : public TDialogForm {
  // What the controls' handlers work on, declared before the controls so that it goes after
  // them (the timer that draws frames first), each part after what it uses.
  std::string FSettingsFileName;
  std::string FMusicFileName;
  std::unique_ptr<TProject> FProject;
  std::unique_ptr<TWaveGenerator> FGenerator; // bound to FProject
  std::unique_ptr<TMediaPlayer> FMediaPlayer; // plays FMusicFileName, reports to the dialog
  // The project is loaded on a thread of its own while the dialog answers: into
  // FLoadedProject, taken over by FProject when the load has ended.
  std::string FProjectFileName;
  std::unique_ptr<TProject> FLoadedProject; // written by the load's thread until it ends
  std::optional<int32_t> FAskedSpeed;       // the slider's speed, asked for while loading
  TBackgroundWork FLoad;                    // goes before what its thread writes

public:
  // musicFileName: the extracted tune, played with the animated preview while "Music" is checked.
  explicit TfmCOnfig(std::string musicFileName, TDialogServices& services = SystemDialogServices());

  // Sets the controls from the settings and starts loading the project for the preview; the
  // still scene shows when the load is done (a damaged project: the error box, and the end).
  void FormShow() override;
  void FormPaint(TPaintCanvas& canvas) override;
  void FormClose() override;
  void CheckBox1Click();
  void tmrAnimTimer();
  void tbSpeedChange();
  void SpeedButton6Click();
  void cbSoundClick();
  void MyButton21Click();
  void btnCancelClick();
  void Label1Click();

  // Parents come before their children.
  TPanel Panel1;
  TShape Shape4;
  TShape Shape1;
  TPanel Panel2;
  TImage imgPreview;
  TPanel Panel3;
  TShape Shape5;
  TLabel Label5;
  TMyRxSlider tbSpeed;
  TShape Shape13;
  TSpeedButton SpeedButton6;
  TCheckBox cbSound;
  TShape Shape7;
  TCheckBox CheckBox1;
  TMyButton2 MyButton21;
  TMyButton2 btnCancel;
  TLabel Label3;
  TLabel Label1;
  TLabel Label2;
  TTimer tmrAnim;

  // The preview's project: none until its load is done.
  TProject* Project() const { return FProject.get(); }
  bool ProjectLoading() const { return FLoad.Running(); }
  TWaveGenerator* Generator() const { return FGenerator.get(); }
  // The full name of the settings file that the dialog read when it was shown.
  const std::string& SettingsFile() const { return FSettingsFileName; }
  bool TunePlaying() const { return FMediaPlayer && FMediaPlayer->IsOpen(); }

private:
  // On the main thread when the project's load has ended.
  void ProjectLoaded(std::exception_ptr error);
  void ShowLoadedProject(std::exception_ptr error);
  void SetPreviewActive(bool active);
  void StartTune();
  void StopTune();
  void MediaPlayerNotify();
};

} // namespace od
