// The forms for adding a saved destination: an object store with its access key, or a paired host.
export interface ObjectStoreForm {
  nickname: string;
  bucket: string;
  region: string;
  host: string;
  addressing: 'path' | 'virtual-hosted';
  access_key_id: string;
  secret_access_key: string;
}

export interface PairForm {
  nickname: string;
  short_code: string;
  address: string;
  long_code: string;
}

export const emptyStoreForm = (): ObjectStoreForm => ({
  nickname: '',
  bucket: '',
  region: '',
  host: '',
  addressing: 'path',
  access_key_id: '',
  secret_access_key: '',
});
export const emptyPairForm = (): PairForm => ({ nickname: '', short_code: '', address: '', long_code: '' });
