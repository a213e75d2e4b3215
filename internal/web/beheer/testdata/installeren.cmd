@echo off
chcp 65001 >nul
echo Root ^(100%%^) ^& meer
echo.
set "BESTAND=%TEMP%\Orvanta-CA.cer"
(
echo -----BEGIN CERTIFICATE-----
echo MIIBxTCCAWug
echo AwIBAgIU
echo -----END CERTIFICATE-----
) > "%BESTAND%"
certutil -user -addstore Root "%BESTAND%" >nul
if errorlevel 1 goto mislukt
echo Klaar ^^_^^
goto einde
:mislukt
echo Mislukt helaas
:einde
del "%BESTAND%" >nul 2>&1
echo.
pause
