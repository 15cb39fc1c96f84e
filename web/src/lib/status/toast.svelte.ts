// The short confirmation shown after imports: one at a time, gone 4 s after the latest one.

export const TOAST_LIFETIME_MS = 4000;

export interface Toast {
  msg: string;
  kind: string;
}

class ToastState {
  current = $state<Toast | null>(null);
  #timer: ReturnType<typeof setTimeout> | undefined;

  show(msg: string, kind: string): void {
    clearTimeout(this.#timer);
    this.current = { msg, kind };
    this.#timer = setTimeout(() => {
      this.current = null;
      this.#timer = undefined;
    }, TOAST_LIFETIME_MS);
  }
}

export const toast = new ToastState();

export function showToast(msg: string, kind: string): void {
  toast.show(msg, kind);
}
