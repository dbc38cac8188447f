import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Host } from './backend/host';
import { hasRoute, RootController } from './controller';
import { TitleBar } from './components/TitleBar';
import { Spinner } from './components/Drawings';
import { GamesScreen } from './screens/Games';
import { ServersScreen } from './screens/Servers';
import { ConnectionScreen } from './screens/Connection';
import { ConfigsScreen } from './screens/Configs';
import { LoginScreen } from './screens/Login';
import { OfflineScreen } from './screens/Offline';
import { SettingsDialog } from './dialogs/Settings';
import { SetupDialog } from './dialogs/Setup';
import { UpdateDialog } from './dialogs/Update';
import { SignOutDialog } from './dialogs/SignOut';
import { Mixed } from './components/Mixed';

export function useController(ctl: RootController) {
  const [, setTick] = useState(0);
  useEffect(() => ctl.subscribe(() => setTick((t) => t + 1)), [ctl]);
  return ctl.state;
}

/**
 * A screen change removes the focused element with the old screen, which leaves focus on
 * <body>: it moves to the new screen's heading, unless the new screen focused something itself.
 */
function useHeadingFocus(screen: string) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const active = document.activeElement;
    if (active && active !== document.body) return;
    const h = ref.current?.querySelector<HTMLElement>('h1, h2');
    if (!h) return;
    h.tabIndex = -1;
    h.focus({ preventScroll: true });
  }, [screen]);
  return ref;
}

export function App({ host, controller }: { host?: Host; controller?: RootController }) {
  const ctl = useMemo(() => controller ?? new RootController(host!.backend, host!.shell), []);
  const s = useController(ctl);
  const screenRef = useHeadingFocus(s.screen);
  // Before the first paint: the boot's first call to the core overlaps the paint
  // instead of waiting for it.
  useLayoutEffect(() => {
    ctl.start();
    return () => ctl.dispose();
  }, [ctl]);

  let content = null;
  switch (s.screen) {
    case 'boot':
      content = (
        <div class="boot" aria-busy="true">
          <Spinner size={44} class="big" />
        </div>
      );
      break;
    case 'offline':
      content = <OfflineScreen busy={s.bootBusy} onRetry={() => void ctl.boot()} />;
      break;
    case 'login':
      content = <LoginScreen backend={ctl.backend} onSignedIn={() => void ctl.signedIn()} />;
      break;
    case 'games':
      content = <GamesScreen s={s} ctl={ctl} />;
      break;
    case 'servers':
      content = <ServersScreen s={s} ctl={ctl} />;
      break;
    case 'configs':
      content = <ConfigsScreen ctl={ctl} />;
      break;
    case 'connection':
      content = hasRoute(s) && s.selectedServer ? <ConnectionScreen s={s} ctl={ctl} /> : null;
      break;
  }

  return (
    <div class="window">
      <TitleBar s={s} ctl={ctl} />
      <main class="content" data-screen={s.screen}>
        <div class="screen" key={s.screen} ref={screenRef}>
          {content}
        </div>
      </main>
      {s.setupProgress && (
        <SetupDialog
          p={s.setupProgress}
          onClose={() => ctl.set({ setupProgress: null })}
          onCancel={() => void ctl.cancelSetup()}
          onRetry={() => void ctl.retrySetup()}
          onPick={() => void ctl.pickInstaller()}
        />
      )}
      {s.settingsOpen && <SettingsDialog ctl={ctl} account={s.account} />}
      {s.signOutConfirmOpen && <SignOutDialog onCancel={() => ctl.set({ signOutConfirmOpen: false })} onConfirm={() => void ctl.signOut()} />}
      {s.toast && (
        <div class={`toast${s.toast.bad ? ' bad' : ''}`} role="status" key={s.toast.seq}>
          <Mixed text={s.toast.message} />
          {s.toast.detail && (
            <small class="toast-detail">
              <Mixed text={s.toast.detail} />
            </small>
          )}
        </div>
      )}
      {s.updateDialogOpen && s.pendingUpdate && (
        <UpdateDialog
          update={s.pendingUpdate}
          shell={ctl.shell}
          onContinue={() => void ctl.continueWithCurrent()}
          onInstalling={() => ctl.noteTunnelForUpdate()}
          onFailed={() => void ctl.backend.resumeAfterUpdate(false).catch(() => {})}
          ask={s.updateFoundAtBoot}
        />
      )}
    </div>
  );
}
