// The configuration dialog: a still preview of the scene that animates on request, the speed
// slider, the music switch, and OK to store both in the settings file.
#pragma once

#include "MyRXSlider.h"
#include "uDialogWindow.h"
#include "uMediaPlayer.h"
#include "uMyButton2.h"
#include "uODProject.h"
#include "uStdCtrls.h"
#include "uWaveGenerator.h"

#include <memory>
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

public:
  // musicFileName: the extracted tune, played with the animated preview while "Music" is checked.
  explicit TfmCOnfig(std::string musicFileName, TDialogServices& services = SystemDialogServices());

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

  TProject* Project() const { return FProject.get(); }
  TWaveGenerator* Generator() const { return FGenerator.get(); }
  // The full name of the settings file that the dialog read when it was shown.
  const std::string& SettingsFile() const { return FSettingsFileName; }
  bool TunePlaying() const { return FMediaPlayer && FMediaPlayer->IsOpen(); }

private:
  void SetPreviewActive(bool active);
  void StartTune();
  void StopTune();
  void MediaPlayerNotify();
};

} // namespace od
