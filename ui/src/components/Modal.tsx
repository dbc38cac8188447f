import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { IconCross } from './Icons';
import { Mixed } from './Mixed';

interface Props {
  title?: string;
  onClose?: () => void;
  /** What Escape does when it is not onClose (a dialog without a close button). */
  onEscape?: () => void;
  /** The title bar stays above it, usable. */
  belowBar?: boolean;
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

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

// Open dialogs, the top one last: only the top one takes keys and focus.
const open: HTMLElement[] = [];

function focusables(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/** Keeps the keyboard inside the top dialog: Tab cycles, Escape closes, focus goes back to the opener. */
function useFocusTrap(ref: { current: HTMLElement | null }, onClose: (() => void) | undefined) {
  // Taken while rendering, before any effect inside the dialog moves the focus.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : (document.activeElement as HTMLElement | null)));
  const close = useRef(onClose);
  close.current = onClose;
  useLayoutEffect(() => {
    const el = ref.current!;
    open.push(el);
    if (!el.contains(document.activeElement)) (focusables(el)[0] ?? el).focus();
    const top = () => open[open.length - 1] === el;
    const onKey = (e: KeyboardEvent) => {
      if (!top()) return;
      if (e.key === 'Escape') {
        if (close.current) {
          e.preventDefault();
          close.current();
        }
        return;
      }
      if (e.key !== 'Tab') return;
      const list = focusables(el);
      if (!list.length) {
        e.preventDefault();
        el.focus();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at === list.length - 1 || at < 0 ? 0 : at + 1;
      e.preventDefault();
      list[next].focus();
    };
    const onFocusIn = (e: FocusEvent) => {
      if (top() && !el.contains(e.target as Node)) (focusables(el)[0] ?? el).focus();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      open.splice(open.indexOf(el), 1);
      if (opener?.isConnected && opener !== document.body) opener.focus();
    };
  }, []);
  // A dialog that swaps its buttons (a step done, a failure shown) removes the focused one
  // and the focus falls to the page's body: bring it back into the top dialog.
  useLayoutEffect(() => {
    const el = ref.current!;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (lost && open[open.length - 1] === el) (focusables(el)[0] ?? el).focus();
  });
}

export function Modal({ title, onClose, onEscape, belowBar, onOutside, wide, update, alert, centred, layer, label, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, onEscape ?? onClose);
  return (
    <div
      class={`overlay${belowBar ? ' below-bar' : ''}`}
      style={{ zIndex: layer }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onOutside?.();
      }}
    >
      <div
        ref={ref}
        tabIndex={-1}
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
  const ref = useRef<HTMLDivElement>(null);
  // In a short window the message must not push the form's button out of sight.
  useEffect(() => {
    if (text) ref.current?.closest('form')?.querySelector<HTMLElement>('[type="submit"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [text]);
  return text ? (
    <div class="error-box" role="alert" ref={ref}>
      <Mixed text={text} />
    </div>
  ) : null;
}
