import type { ComponentChildren } from 'preact';
import { IconCross } from './Icons';

interface Props {
  title?: string;
  onClose?: () => void;
  /** Pressing outside closes it only when this is given. */
  onOutside?: () => void;
  wide?: boolean;
  update?: boolean;
  alert?: boolean;
  centred?: boolean;
  layer: number;
  label?: string;
  children: ComponentChildren;
}

export function Modal({ title, onClose, onOutside, wide, update, alert, centred, layer, label, children }: Props) {
  return (
    <div
      class="overlay"
      style={{ zIndex: layer }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onOutside?.();
      }}
    >
      <div
        class={`dialog${wide ? ' wide' : ''}${update ? ' update' : ''}${centred ? ' centred' : ''}`}
        role={alert ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-label={title ?? label}
      >
        {(title || onClose) && (
          <div class="dialog-head">
            {title && <h2>{title}</h2>}
            {onClose && (
              <button type="button" class="icon-btn" aria-label="بستن" title="بستن" onClick={onClose}>
                <IconCross />
              </button>
            )}
          </div>
        )}
        {children}
      </div>
    </div>
  );
}

export function ErrorBox({ text }: { text: string }) {
  return text ? (
    <div class="error-box" role="alert">
      {text}
    </div>
  ) : null;
}
