import { Spinner } from '../components/Drawings';
import { IconGlobe, IconRefresh } from '../components/Icons';

export function OfflineScreen({ busy, onRetry }: { busy: boolean; onRetry: () => void }) {
  return (
    <div class="center-wrap">
      <div class="card-panel offline-card">
        <span class="icon-tile bad">
          <IconGlobe size={26} />
        </span>
        <h1>اتصال به سرور برقرار نشد</h1>
        <p class="sub">دسترسی به سرور ولکور ممکن نشد. اتصال اینترنت خود را بررسی کنید و دوباره تلاش کنید.</p>
        <button type="button" class="btn primary full" disabled={busy} onClick={onRetry}>
          {busy ? (
            <>
              <Spinner size={16} /> در حال تلاش…
            </>
          ) : (
            <>
              <IconRefresh size={16} /> تلاش دوباره
            </>
          )}
        </button>
      </div>
    </div>
  );
}
