// Which input the page is used with: the primary pointer as the platform reports it (a coarse
// pointer counts as touch) and whether the device has a touch screen at all.

export type PrimaryInput = 'touch' | 'mouse';

export class InputModeStore {
  primaryInput = $state<PrimaryInput>('mouse');
  isTouch = $state(false);

  constructor() {
    if (typeof matchMedia === 'function') {
      const coarse = matchMedia('(pointer: coarse)');
      this.primaryInput = coarse.matches ? 'touch' : 'mouse';
      coarse.addEventListener?.('change', (e) => (this.primaryInput = e.matches ? 'touch' : 'mouse'));
    }
    this.isTouch = typeof navigator !== 'undefined' && (navigator.maxTouchPoints ?? 0) > 0;
  }

  /** The page treats the device as touch when either says so. */
  get touch(): boolean {
    return this.primaryInput === 'touch' || this.isTouch;
  }
}

export const inputMode = new InputModeStore();
