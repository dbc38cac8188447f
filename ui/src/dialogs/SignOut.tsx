import { Modal } from '../components/Modal';

export function SignOutDialog({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal title="خروج از حساب" layer={30} onClose={onCancel} onOutside={onCancel}>
      <p class="dialog-text">آیا می‌خواهید از حساب خود در برنامه خارج شوید؟</p>
      <div class="dialog-actions two">
        <button type="button" class="btn" onClick={onCancel}>
          انصراف
        </button>
        <button type="button" class="btn primary" onClick={onConfirm}>
          خروج
        </button>
      </div>
    </Modal>
  );
}
