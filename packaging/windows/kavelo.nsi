; The launcher's setup program: a per-user installation (no administrator rights) into a folder
; under the user's local application data, with a Start-menu shortcut and an uninstall entry of
; the user's own. Built by cmake/windows_packaging.cmake, which passes the defines below.
;
; Switches: /S silent; /R start the launcher when done; /UPDATE an update over the installation
; there is (no questions, its folder kept); /ARGS everything after it is the restarted launcher's
; command line, as given; /D=FOLDER the folder (last, as always).
;
; Files are unpacked into a folder beside the installed ones first and only then put in place one
; by one; when one cannot be put in place the ones already moved go back, so an installation is
; either the old one or the new one. The user's modules, token and window state live elsewhere
; and are never touched.

!ifndef VERSION | VERSION4 | PRODUCT_NAME | PUBLISHER | FILES | HELPER | ICON | OUTFILE
  !error "built by cmake/windows_packaging.cmake, which passes the defines"
!endif

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; No file times in the program, so that two builds of one commit are the same bytes.
SetDateSave off
SetOverwrite on
; A file that cannot be written ends the installation (silently too) instead of being skipped.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavelo"
!define NEW_FILES ".kavelo-setup-new"
!define OLD_FILES ".kavelo-setup-old"
!define WAIT_MS 20000
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kavelo"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

Var Restart
Var Update
Var LauncherArgs
Var SwapFailed

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipOnUpdate
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFinishPage
!define MUI_FINISHPAGE_RUN "$INSTDIR\kavelo.exe"
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT_NAME}의 프로그램 파일, 시작 메뉴 바로 가기와 제거 항목을 지웁니다. 설치한 모듈, 로그인 정보(토큰)와 창 크기·위치는 지우지 않고 남겨 두므로, 다시 설치하면 그대로 이어서 쓸 수 있습니다."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_KOREAN} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_KOREAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_KOREAN} "FileDescription" "${PRODUCT_NAME} 설치 프로그램"
VIAddVersionKey /LANG=${LANG_KOREAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_KOREAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_KOREAN} "OriginalFilename" "kavelo-setup.exe"
VIAddVersionKey /LANG=${LANG_KOREAN} "LegalCopyright" "© ${PUBLISHER}"

!define DATABASE_INSTALLATION "이 폴더의 ${PRODUCT_NAME}는 Windows Installer(.msi)로 설치되었습니다. 같은 방식(.msi)으로 업데이트하거나, 먼저 제거한 뒤 설치하세요."
!define STILL_RUNNING "${PRODUCT_NAME}가 아직 실행 중입니다. ${PRODUCT_NAME}를 끝낸 뒤 다시 시도하세요."

; Waits for the programs started from $INSTDIR to end (the launcher that handed over ends right
; after); one still running after the limit ends the run with nothing changed.
!macro WAIT_FOR_PROGRAMS UN
Function ${UN}WaitForPrograms
  InitPluginsDir
  File "/oname=$PLUGINSDIR\kavelo-setup-helper.dll" "${HELPER}"
  retry:
  System::Call '$PLUGINSDIR\kavelo-setup-helper.dll::WaitForFolderPrograms(w "$INSTDIR", i ${WAIT_MS}) i .r0 ? u'
  ${If} $0 != 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${STILL_RUNNING}" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 3
    Abort "${STILL_RUNNING}"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAMS ""
!insertmacro WAIT_FOR_PROGRAMS "un."

Function .onInit
  ${GetParameters} $0
  ; "/ARGS" as a word of its own: what follows it belongs to the launcher, switches or not.
  StrCpy $LauncherArgs ""
  StrLen $1 $0
  StrCpy $2 0
  ${DoWhile} $2 < $1
    StrCpy $3 $0 5 $2
    IntOp $4 $2 + 5
    StrCpy $5 $0 1 $4
    IntOp $6 $2 - 1
    StrCpy $7 $0 1 $6
    ${If} $3 == "/ARGS"
      ${If} $5 == " "
      ${OrIf} $4 == $1
        ${If} $2 == 0
        ${OrIf} $7 == " "
          IntOp $4 $4 + 1
          StrCpy $LauncherArgs $0 "" $4
          StrCpy $0 $0 $2
          ${Break}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $Restart 0
  StrCpy $Update 0
  ClearErrors
  ${GetOptions} "$0" "/R" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ClearErrors
  ${GetOptions} "$0" "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
FunctionEnd

Function SkipOnUpdate
  ${If} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; The launcher starts by itself with /R; the finish page would offer a second start.
Function SkipFinishPage
  ${If} $Update == 1
  ${OrIf} $Restart == 1
    Abort
  ${EndIf}
FunctionEnd

; The launcher draws its window with the WebView2 runtime. Without it the installation goes on
; (the user may install the runtime later); only an interactive one says so.
Function CheckWebView2
  ${If} ${Silent}
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT_NAME}는 화면을 그리는 데 Microsoft Edge WebView2 런타임을 씁니다. 이 컴퓨터에는 런타임이 없습니다.$\r$\n$\r$\n설치는 계속됩니다. ${PRODUCT_NAME}를 쓰기 전에 https://developer.microsoft.com/microsoft-edge/webview2/ 에서 런타임(Evergreen)을 받아 설치하세요."
  ${EndIf}
FunctionEnd

!macro UNPACK_FILE NAME SOURCE
  File "/oname=${NAME}" "${SOURCE}"
!macroend

; Moves the installed file aside and the unpacked one in its place; a failure stops the others.
!macro SWAP_FILE NAME SOURCE
  ${If} $SwapFailed == 0
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${NAME}"
      Rename "$INSTDIR\${NAME}" "$INSTDIR\${OLD_FILES}\${NAME}"
    ${EndIf}
    ${IfNot} ${Errors}
      Rename "$INSTDIR\${NEW_FILES}\${NAME}" "$INSTDIR\${NAME}"
    ${EndIf}
    ${If} ${Errors}
      StrCpy $SwapFailed 1
    ${EndIf}
  ${EndIf}
!macroend

; Undoes SWAP_FILE: a file moved in goes, the one moved aside comes back.
!macro RESTORE_FILE NAME SOURCE
  ${IfNot} ${FileExists} "$INSTDIR\${NEW_FILES}\${NAME}"
    Delete "$INSTDIR\${NAME}"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${OLD_FILES}\${NAME}"
    Rename "$INSTDIR\${OLD_FILES}\${NAME}" "$INSTDIR\${NAME}"
  ${EndIf}
!macroend

!macro UNINSTALL_FILE NAME SOURCE
  Delete "$INSTDIR\${NAME}"
!macroend

; An installation that the installer database made stays the database's: run over it, this
; program would leave the database's registration (and its later upgrades) at the old version.
Function RefuseDatabaseInstallation
  ClearErrors
  FileOpen $0 "$INSTDIR\installer-kind" r
  ${IfNot} ${Errors}
    FileRead $0 $1
    FileClose $0
    ${If} $1 == "msi$\n"
    ${OrIf} $1 == "msi"
      MessageBox MB_OK|MB_ICONSTOP "${DATABASE_INSTALLATION}" /SD IDOK
      SetErrorLevel 4
      Abort "${DATABASE_INSTALLATION}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call RefuseDatabaseInstallation
  Call CheckWebView2
  Call WaitForPrograms

  ; What an interrupted run may have left goes first.
  RMDir /r "$INSTDIR\${NEW_FILES}"
  RMDir /r "$INSTDIR\${OLD_FILES}"
  SetOutPath "$INSTDIR\${NEW_FILES}"
  !insertmacro KAVELO_FOR_EACH_FILE UNPACK_FILE
  WriteUninstaller "$INSTDIR\${NEW_FILES}\uninstall.exe"

  CreateDirectory "$INSTDIR\${OLD_FILES}"
  StrCpy $SwapFailed 0
  !insertmacro KAVELO_FOR_EACH_FILE SWAP_FILE
  !insertmacro SWAP_FILE "uninstall.exe" ""
  ${If} $SwapFailed == 1
    !insertmacro KAVELO_FOR_EACH_FILE RESTORE_FILE
    !insertmacro RESTORE_FILE "uninstall.exe" ""
    SetOutPath "$INSTDIR"
    RMDir /r "$INSTDIR\${NEW_FILES}"
    RMDir /r "$INSTDIR\${OLD_FILES}"
    SetErrorLevel 2
    Abort "${PRODUCT_NAME}의 파일을 바꾸지 못해 이전 상태로 되돌렸습니다."
  ${EndIf}
  SetOutPath "$INSTDIR"
  RMDir /r "$INSTDIR\${OLD_FILES}"
  RMDir /r "$INSTDIR\${NEW_FILES}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\kavelo.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kavelo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Restart == 1
    Exec '"$INSTDIR\kavelo.exe" $LauncherArgs'
  ${EndIf}
SectionEnd

Function .onInstFailed
  RMDir /r "$INSTDIR\${NEW_FILES}"
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForPrograms
  ; Only the files this version installed: the folder may be one the user chose and holds more.
  !insertmacro KAVELO_FOR_EACH_FILE UNINSTALL_FILE
  Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
