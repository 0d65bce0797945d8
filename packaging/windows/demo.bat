@echo off
rem Demo de Corvane: la red simulada (corvane-sim) y la consola, sin cuenta en
rem ninguna red. Todo se guarda en la carpeta "datos" de esta carpeta.
cd /d "%~dp0"
if not exist datos mkdir datos
rem El simulador escribe el perfil "Demostración" en datos\config.json y
rem escucha en 127.0.0.1:3003; sus eventos van a datos\simulador.log.
if exist datos\simulador.log del datos\simulador.log
start "corvane-sim" /min cmd /c corvane-sim.exe --puerto 3003 --usuarios demo\usuarios.json --escenario demo\escenario.json --voces demo\voces --datos-demo datos ^> datos\simulador.log
rem La consola arranca cuando el simulador anuncia que escucha (o tras 30 s).
set /a espera=0
:espera_simulador
ping -n 2 127.0.0.1 >nul
find "escuchando" datos\simulador.log >nul 2>&1
if not errorlevel 1 goto consola
set /a espera+=1
if %espera% lss 30 goto espera_simulador
:consola
corvane.exe
rem Al cerrar la consola se para el simulador.
taskkill /im corvane-sim.exe /f >nul 2>&1
