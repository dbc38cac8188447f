import { IconRefresh } from '../components/Icons';

/** The page runs inside the program but could not reach it: nothing it shows would be true. */
export function NoBridgeScreen({ onRetry }: { onRetry: () => void }) {
  return (
    <div class="center-wrap" data-testid="no-bridge">
      <div class="card-panel offline-card">
        <h1>ارتباط صفحه با برنامه برقرار نشد</h1>
        <p class="sub">
          صفحهٔ ولکور نتوانست به برنامه وصل شود. اتصال شما تغییری نکرده است. دوباره تلاش کنید؛ اگر درست نشد، ولکور
          را از نماد کنار ساعت ببندید و دوباره باز کنید.
        </p>
        <button type="button" class="btn primary full" onClick={onRetry}>
          <IconRefresh size={16} /> تلاش دوباره
        </button>
      </div>
    </div>
  );
}
