// Module declarations for what the build provides beside the sources.
declare module 'virtual:hosts-sha256' {
  const hosts: string;
  export default hosts;
}
